#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace layers {

/// How a batch spreads over the machine: photographs split at once, and the threads each gets.
struct BatchShape {
    int photographs = 1;
    int threadsEach = 1;
};

/// The shape for `cores` cores: as many photographs side by side as each can have the threads a
/// split takes alone (`threadsAlone`), the CPUs left over shared among them (see Batch.cpp).
/// `photographs` > 0 asks for that many at once, each on at most the threads it has alone.
///   cores 15, 4 alone => 3 x 5      cores 16 => 4 x 4      cores 2, 2 alone => 1 x 2
///   cores 15, photographs 2 => 2 x 4      cores 15, photographs 10 => 10 x 1
BatchShape batchShape(int cores, int threadsAlone, int photographs = 0);
/// The shape for this machine: the CPUs the process may use, and a split's own thread count
/// (INTERLAYER_THREADS, when set, caps it).
BatchShape defaultBatchShape(int photographs = 0);

/// Runs one job per item, a few at once, on threads of its own. A job that throws is recorded
/// and the batch goes on; cancel() starts no new job and lets the ones running finish.
class Batch {
public:
    /// Works on item `index` with `threads` threads; throws when it fails.
    using Job = std::function<void(std::size_t index, int threads)>;

    struct Failure {
        std::size_t index = 0;
        std::exception_ptr error;
    };

    struct Progress {
        std::size_t done = 0;      // finished, failed ones included
        std::size_t succeeded = 0;
        std::size_t total = 0;
        std::string current;       // the job started last (before any: the first), while jobs run
        /// Worked out from the pace so far; nothing before the first job has finished.
        std::optional<std::chrono::seconds> timeLeft;
        bool cancelled = false;
        bool finished = false;     // nothing runs and nothing more will start
    };

    /// Starts at once. `names` name the items, for the progress. With fewer items than the shape
    /// has places, each gets the threads of the places left empty (at most ten): a list of one
    /// is split as fast as a single split.
    Batch(std::vector<std::string> names, Job job, BatchShape shape);
    /// Cancels and waits for the jobs running.
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    void cancel();
    Progress progress() const;
    /// True once finished; waits at most `timeout`, and returns early when a job finishes.
    bool waitFor(std::chrono::milliseconds timeout);
    void wait();
    /// The failed items in item order; complete once finished.
    std::vector<Failure> failures() const;

private:
    void work(int threads);
    bool finishedLocked() const { return m_running == 0 && (m_cancelled || m_next == m_names.size()); }

    const std::vector<std::string> m_names;
    const Job m_job;
    const std::chrono::steady_clock::time_point m_start;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_next = 0;  // the next item to start
    std::size_t m_running = 0;
    std::size_t m_done = 0;
    std::string m_current;
    bool m_cancelled = false;
    std::vector<Failure> m_failures;
    std::vector<std::jthread> m_workers;  // last: joined before the rest goes
};

}  // namespace layers
