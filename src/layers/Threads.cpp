/*
 * Chooses how many threads split and merge use, and lets tests cap thread creation. A request
 * above 0 is clamped to kLayerCount. Anything else takes INTERLAYER_THREADS when it is valid, or
 * otherwise the command's cap lowered to usableCpus. A process-wide counter, negative for no
 * limit, is set by ThreadCreationLimit and spent by countThreadCreation before each new thread.
 */
#include "Threads.h"

#include "LayerSet.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sched.h>

namespace layers {

namespace {
// Threads startThread may still create; negative: no limit.
std::atomic<int> g_creationsLeft{-1};
}  // namespace

int usableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(CPU_COUNT(&set), 1);
    // hardware_concurrency() may report 0 when it cannot tell.
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

int defaultThreadCount(Command command)
{
    if (const char* text = std::getenv("INTERLAYER_THREADS")) {
        int value = 0;
        const char* end = text + std::strlen(text);
        const auto [last, error] = std::from_chars(text, end, value);
        // A partial parse such as "4x" stops before end, and values like "0" or "11" are out of
        // range; both fall back silently to the CPU-based count.
        if (error == std::errc() && last == end && value >= 1 && value <= kLayerCount)
            return value;
    }
    return std::min(usableCpus(), command == Command::Split ? kSplitThreads : kMergeThreads);
}

int effectiveThreadCount(int requested, Command command)
{
    return requested <= 0 ? defaultThreadCount(command) : std::min(requested, kLayerCount);
}

namespace detail {

void countThreadCreation()
{
    int left = g_creationsLeft.load();
    while (left >= 0) {
        if (left == 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        // On failure compare_exchange_weak reloads left, so a concurrent decrement or a spurious
        // failure retries with the fresh value.
        if (g_creationsLeft.compare_exchange_weak(left, left - 1))
            return;
    }
}

}  // namespace detail

ThreadCreationLimit::ThreadCreationLimit(int allowed) { g_creationsLeft = std::max(allowed, 0); }
ThreadCreationLimit::~ThreadCreationLimit() { g_creationsLeft = -1; }

}  // namespace layers
