#pragma once

#include <base/Color.h>
#include <imaging/TBitmap.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

/// The photographs beside the selection, decoded in the background while the user looks at the
/// selected one, so that the next step finds its picture ready.
namespace browser {

/// One photograph as the preview's first paint decodes it: from these bytes, with this output
/// format, everything decoded up to the fault if there was one, and that fault.
struct DecodedPhoto {
    std::string path;
    TPixelFormat format = TPixelFormat::pf24bit;
    std::vector<std::uint8_t> bytes;
    TBitmap bitmap;
    std::exception_ptr error;
    /// What it keeps in memory.
    std::uint64_t size() const;
};

/// A small cache of decoded photographs with one background thread that fills it.
///
/// The thread runs at the lowest priority (nice 19), so any command that wants the CPU outranks
/// it; a decode nobody wants any more stops at its next row of input or band of output, also
/// while it takes in the scans of a progressive file.
/// Every decode goes through the same decoder as the preview's own, memory guard included. The
/// cache holds at most kBudget bytes (pixels and file bytes): two neighbours of up to 46 MP.
/// A photograph larger than the budget allows is not fetched; its load decodes it as before.
class PrefetchCache {
public:
    static constexpr std::uint64_t kBudget = std::uint64_t(320) << 20;

    explicit PrefetchCache(std::uint64_t budget = kBudget);
    ~PrefetchCache();
    PrefetchCache(const PrefetchCache&) = delete;
    PrefetchCache& operator=(const PrefetchCache&) = delete;

    /// Wants exactly these files of `folder`, the most wanted first: keeps those it holds,
    /// drops the rest, and decodes the missing ones in the background. Another folder than the
    /// last one's drops everything first.
    void prefetch(const std::string& folder, const std::vector<std::string>& paths, TPixelFormat format);

    /// A pending claim on a photograph the cache decoded or is decoding.
    class Claim;
    /// Takes the photograph out of the cache when it is decoded; a decode still going is
    /// cancelled instead, for the load's own decode to do. Null then and when it is not there.
    std::shared_ptr<Claim> claim(const std::string& path, TPixelFormat format);

    /// Hands back a photograph the preview decoded in full without a fault, for when it is wanted
    /// again as a neighbour. Kept only when it fits in the budget beside the photographs held
    /// and the one being decoded, and only until the next prefetch() that does not want it.
    void giveBack(DecodedPhoto photo);

    /// Blocks until the background thread has nothing left to do (for tests and benchmarks).
    void waitUntilIdle();
    /// What the held photographs take now.
    std::uint64_t heldBytes() const;

private:
    struct Slot;
    /// False when the system has no thread to give.
    bool startThread();
    void run();
    void decode(Slot& slot);
    void dropUnwantedLocked(const std::vector<std::string>& wanted);
    std::uint64_t heldBytesLocked() const;

    const std::uint64_t m_budget;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // work to do, or stop
    std::condition_variable m_done;  // a decode finished
    std::string m_folder;
    std::vector<std::shared_ptr<Slot>> m_slots;  // held and queued, most wanted first
    std::shared_ptr<Slot> m_decoding;            // the one being decoded, also when claimed
    bool m_stop = false;
    std::thread m_thread;
};

/// A photograph claimed from the cache; its decode may still be running.
class PrefetchCache::Claim {
public:
    explicit Claim(std::shared_ptr<Slot> slot, PrefetchCache& cache) : m_slot(std::move(slot)), m_cache(cache) {}
    ~Claim();
    /// Waits for the decode; the photograph when it was decoded from exactly `bytes`, else null
    /// (the file changed since, or the decode was given up).
    const DecodedPhoto* wait(std::span<const std::uint8_t> bytes);

private:
    std::shared_ptr<Slot> m_slot;
    PrefetchCache& m_cache;
};

}  // namespace browser
