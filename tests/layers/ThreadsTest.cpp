#include <layers/Threads.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <sched.h>

namespace {

using namespace layers;

class ThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* value = std::getenv("INTERLAYER_THREADS"))
            m_saved = value;
    }
    void TearDown() override
    {
        if (m_saved)
            setenv("INTERLAYER_THREADS", m_saved->c_str(), 1);
        else
            unsetenv("INTERLAYER_THREADS");
    }

private:
    std::optional<std::string> m_saved;
};

TEST_F(ThreadsTest, EnvironmentChoosesTheCountAndEachCommandItsOwnOtherwise)
{
    // Without a count of its own, each command takes its most, or the CPUs it may use.
    const int split = std::min(usableCpus(), kSplitThreads), merge = std::min(usableCpus(), kMergeThreads);
    struct Case {
        const char* value;  // null: unset
        int split, merge;
    } const cases[] = {
        {nullptr, split, merge}, {"1", 1, 1}, {"3", 3, 3}, {"10", 10, 10}, {"0", split, merge},
        {"11", split, merge},    {"-2", split, merge}, {"2x", split, merge}, {"", split, merge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            setenv("INTERLAYER_THREADS", c.value, 1);
        else
            unsetenv("INTERLAYER_THREADS");
        EXPECT_EQ(defaultThreadCount(Command::Split), c.split);
        EXPECT_EQ(defaultThreadCount(Command::Merge), c.merge);
        EXPECT_EQ(effectiveThreadCount(0, Command::Split), c.split);
        EXPECT_EQ(effectiveThreadCount(0, Command::Merge), c.merge);
    }
    EXPECT_EQ(effectiveThreadCount(4, Command::Split), 4);
    EXPECT_EQ(effectiveThreadCount(40, Command::Merge), 10);
}

// The CPUs the process may use, not the machine's, bound the default: as under taskset or in
// a container given two CPUs.
TEST_F(ThreadsTest, DefaultKeepsToTheCpusTheProcessMayUse)
{
    unsetenv("INTERLAYER_THREADS");
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int cpus = usableCpus(), split = defaultThreadCount(Command::Split), merge = defaultThreadCount(Command::Merge);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(cpus, 1);
    EXPECT_EQ(split, 1);
    EXPECT_EQ(merge, 1);
}

}  // namespace
