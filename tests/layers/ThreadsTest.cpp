#include <layers/Batch.h>
#include <layers/LayerSet.h>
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

// A batch never has more threads than CPUs, gives each photograph at least the threads its
// split has alone, and leaves no room for one more photograph.
TEST(BatchShapeTest, EachPhotographHasItsThreadsAloneAndNoCpuIsShared)
{
    for (int alone : {1, 2, 4, 10}) {
        for (int cores = 1; cores <= 64; ++cores) {
            SCOPED_TRACE(std::to_string(alone) + " alone, " + std::to_string(cores) + " cores");
            const BatchShape shape = batchShape(cores, std::min(alone, cores));
            EXPECT_GE(shape.photographs, 1);
            EXPECT_GE(shape.threadsEach, std::min(alone, cores));
            EXPECT_LE(shape.threadsEach, kLayerCount);
            EXPECT_LE(shape.photographs * shape.threadsEach, cores);
            EXPECT_LT(cores - shape.photographs * shape.threadsEach, std::min(alone, cores));
        }
    }
    struct Case {
        int cores, alone, photographs;
        BatchShape shape;
    } const cases[] = {
        {15, 4, 0, {3, 5}},   {16, 4, 0, {4, 4}},  {8, 4, 0, {2, 4}},   {2, 2, 0, {1, 2}},
        {64, 4, 0, {16, 4}},  {15, 1, 0, {15, 1}}, {4, 10, 0, {1, 4}},  {0, 4, 0, {1, 1}},
        // Asked for: that many photographs, each on at most its threads alone.
        {15, 4, 2, {2, 4}},   {15, 4, 10, {10, 1}}, {15, 4, 40, {40, 1}}, {15, 4, 1, {1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cores) + " cores, " + std::to_string(c.alone) + " alone, " +
                     std::to_string(c.photographs) + " asked");
        const BatchShape shape = batchShape(c.cores, c.alone, c.photographs);
        EXPECT_EQ(shape.photographs, c.shape.photographs);
        EXPECT_EQ(shape.threadsEach, c.shape.threadsEach);
    }
}

}  // namespace
