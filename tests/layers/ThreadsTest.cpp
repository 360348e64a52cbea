#include <layers/Threads.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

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

TEST_F(ThreadsTest, EnvironmentChoosesTheCount)
{
    const int cores = std::clamp(int(std::thread::hardware_concurrency()), 1, 10);
    struct Case {
        const char* value;  // null: unset
        int expected;
    } const cases[] = {
        {nullptr, cores}, {"1", 1}, {"3", 3}, {"10", 10}, {"0", cores},
        {"11", cores},    {"-2", cores}, {"2x", cores}, {"", cores},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        if (c.value)
            setenv("INTERLAYER_THREADS", c.value, 1);
        else
            unsetenv("INTERLAYER_THREADS");
        EXPECT_EQ(defaultThreadCount(), c.expected);
        EXPECT_EQ(effectiveThreadCount(0), c.expected);
    }
    EXPECT_EQ(effectiveThreadCount(4), 4);
    EXPECT_EQ(effectiveThreadCount(40), 10);
}

}  // namespace
