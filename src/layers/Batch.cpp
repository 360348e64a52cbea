#include "Batch.h"

#include "LayerSet.h"
#include "Threads.h"

#include <algorithm>
#include <utility>

namespace layers {

BatchShape batchShape(int cores, int threadsAlone, int photographs)
{
    cores = std::max(cores, 1);
    const int alone = std::clamp(threadsAlone, 1, cores);
    if (photographs > 0)
        return {photographs, std::clamp(cores / photographs, 1, alone)};
    // As many photographs as each can have the threads it has alone, no more: photographs side
    // by side share the caches and the memory, and with the CPUs shared as well each split
    // slows down. The CPUs left over go to the photographs there are, which gives their splits
    // back what their neighbours take. On 15 CPUs, 50 photographs of 12 to 20 MP, each one's
    // split in the batch against alone (median of the photographs; alone twice, the noise):
    //   3 x 5  0.90-0.98 as long (noise 0.95-1.03), 27.7 photographs/s
    //   5 x 4  1.42 as long (noise 1.04-1.20), 31.9 photographs/s; 4 x 4 1.19, 32.5
    // and one process a photograph on every CPU (GNU parallel) 27.3 photographs/s.
    const int side = std::max(cores / alone, 1);
    return {side, std::min(cores / side, kLayerCount)};
}

BatchShape defaultBatchShape(int photographs)
{
    return batchShape(usableCpus(), defaultThreadCount(Command::Split), photographs);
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
