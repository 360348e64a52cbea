#include "Batch.h"

#include "LayerSet.h"
#include "Threads.h"

#include <algorithm>
#include <utility>

namespace layers {

namespace {
constexpr int kCpusBusyPerSplit = 3;
}  // namespace

BatchShape batchShape(int cores, int threadsAlone, int photographs)
{
    cores = std::max(cores, 1);
    if (photographs > 0)
        return {photographs, std::clamp(cores / photographs, 1, kLayerCount)};
    // Each photograph gets the threads a split takes alone. Those wait on its one decoding
    // thread now and then: a split on 4 threads keeps about 3 CPUs busy (0.40 CPU-s in 0.13 s on
    // the bench photograph), so a third of the CPUs as photographs side by side fills them. On 15
    // CPUs 50 photographs of 12 to 20 MP took 1.58-1.64 s so (5 x 4), 1.70-1.76 s at 5 x 3,
    // 1.55-1.70 s at 4 x 4, 2.00-2.14 s at 3 x 4, and 1.75 s as one process a photograph.
    const int each = std::clamp(threadsAlone, 1, cores);
    return {std::max(cores / std::min(each, kCpusBusyPerSplit), 1), each};
}

BatchShape defaultBatchShape(int photographs)
{
    const int alone = defaultThreadCount(Command::Split);
    BatchShape shape = batchShape(usableCpus(), alone, photographs);
    shape.threadsEach = std::min(shape.threadsEach, alone);
    return shape;
}

Batch::Batch(std::vector<std::string> names, Job job, BatchShape shape)
    : m_names(std::move(names)), m_job(std::move(job)), m_start(std::chrono::steady_clock::now())
{
    // Until a job starts, the current one is the first to come.
    if (!m_names.empty())
        m_current = m_names.front();
    const int workers = int(std::min<std::size_t>(std::size_t(std::max(shape.photographs, 1)), m_names.size()));
    // Fewer items than places: the threads of the places left empty go to those there are.
    const int threads = workers > 0 ? std::clamp(std::max(shape.photographs, 1) * std::max(shape.threadsEach, 1) / workers,
                                                 1, kLayerCount)
                                    : 1;
    for (int i = 0; i < workers; ++i) {
        if (!startThread(m_workers, [this, threads] { work(threads); }))
            break;
    }
    // Where no thread can be started at all, the caller does the work before going on.
    if (m_workers.empty())
        work(threads);
}

Batch::~Batch()
{
    cancel();
    m_workers.clear();
}

void Batch::cancel()
{
    const std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
}

void Batch::work(int threads)
{
    std::unique_lock lock(m_mutex);
    while (!m_cancelled && m_next < m_names.size()) {
        const std::size_t index = m_next++;
        ++m_running;
        m_current = m_names[index];
        lock.unlock();
        std::exception_ptr error;
        try {
            m_job(index, threads);
        } catch (...) {
            // The batch goes on past a failed item; its error is told at the end.
            error = std::current_exception();
        }
        lock.lock();
        if (error) {
            const auto at = std::upper_bound(m_failures.begin(), m_failures.end(), index,
                                             [](std::size_t i, const Failure& f) { return i < f.index; });
            m_failures.insert(at, Failure{index, error});
        }
        --m_running;
        ++m_done;
        m_changed.notify_all();
    }
    if (finishedLocked())
        m_current.clear();
    m_changed.notify_all();
}

Batch::Progress Batch::progress() const
{
    const std::lock_guard lock(m_mutex);
    Progress p;
    p.done = m_done;
    p.succeeded = m_done - m_failures.size();
    p.total = m_names.size();
    p.cancelled = m_cancelled;
    p.finished = finishedLocked();
    p.current = p.finished ? std::string() : m_current;
    if (m_done > 0 && !p.finished) {
        const auto elapsed = std::chrono::steady_clock::now() - m_start;
        const auto left = elapsed * double(m_names.size() - m_done) / double(m_done);
        p.timeLeft = std::chrono::ceil<std::chrono::seconds>(left);
    }
    return p;
}

bool Batch::waitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    const std::size_t done = m_done;
    m_changed.wait_for(lock, timeout, [&] { return finishedLocked() || m_done != done; });
    return finishedLocked();
}

void Batch::wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return finishedLocked(); });
}

std::vector<Batch::Failure> Batch::failures() const
{
    const std::lock_guard lock(m_mutex);
    return m_failures;
}

}  // namespace layers
