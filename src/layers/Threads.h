#pragma once

#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace layers {

/// The command a thread count is for: they spread their ten layers alike, but gain from
/// threads differently.
enum class Command { Split, Merge };

/// The most threads each command takes by default: past them another thread no longer gains
/// wall time in proportion to the CPU it adds (bench/interlayer_bench --scaling, the README's
/// table). Split's photograph is decoded on one thread, which the encoders wait on.
inline constexpr int kSplitThreads = 4;
inline constexpr int kMergeThreads = 10;

/// The CPUs this process may run on (sched_getaffinity), or the machine's cores where that
/// cannot be told; at least 1.
int usableCpus();

/// Threads `command` spreads its ten layers over: INTERLAYER_THREADS when it holds a whole
/// number from 1 to 10, otherwise the command's most (kSplitThreads, kMergeThreads), fewer
/// where the process may use fewer CPUs.
int defaultThreadCount(Command command);

/// A requested count brought into 1..10; 0 or less means defaultThreadCount(command).
int effectiveThreadCount(int requested, Command command);

namespace detail {
/// Throws what std::thread throws when the system has no thread to give, once the limit set
/// by ThreadCreationLimit is used up.
void countThreadCreation();
}  // namespace detail

/// Runs `work` on a new thread added to `threads`. False when the system cannot create one (a
/// process or memory limit): nothing is started then, and the caller goes on with the threads
/// it has, down to itself alone. A missing thread is never an error.
template <class Work>
bool startThread(std::vector<std::jthread>& threads, Work&& work)
{
    try {
        // Room first, so that a thread once started is never dropped (and joined) by a failed
        // push while it waits for work.
        threads.reserve(threads.size() + 1);
        detail::countThreadCreation();
        threads.emplace_back(std::forward<Work>(work));
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

/// For tests: while it lives, startThread creates at most `allowed` more threads and then
/// fails as it does under a process limit.
class ThreadCreationLimit {
public:
    explicit ThreadCreationLimit(int allowed);
    ~ThreadCreationLimit();
    ThreadCreationLimit(const ThreadCreationLimit&) = delete;
    ThreadCreationLimit& operator=(const ThreadCreationLimit&) = delete;
};

}  // namespace layers
