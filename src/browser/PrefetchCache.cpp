#include "PrefetchCache.h"

#include <jpeg/JpegCodec.h>
#include <platform/fs/FileSystem.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>
#include <sys/resource.h>
#include <unistd.h>

namespace browser {

namespace {

constexpr int kBandRows = 16;  // as the preview's own decode reads them

}  // namespace

std::uint64_t DecodedPhoto::size() const
{
    return bytes.size() + std::uint64_t(bitmap.RowBytes()) * std::uint64_t(bitmap.Height());
}

struct PrefetchCache::Slot {
    enum class State { Queued, Decoding, Done, GivenUp };
    DecodedPhoto photo;
    State state = State::Queued;
    std::atomic<bool> cancelled{false};
    std::uint64_t reserved = 0;  // what it takes or will take once decoded
};

PrefetchCache::PrefetchCache(std::uint64_t budget) : m_budget(budget) {}

PrefetchCache::~PrefetchCache()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        for (const auto& slot : m_slots)
            slot->cancelled = true;
        if (m_decoding)
            m_decoding->cancelled = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void PrefetchCache::prefetch(const std::string& folder, const std::vector<std::string>& paths, TPixelFormat format)
{
    {
        std::lock_guard lock(m_mutex);
        if (folder != m_folder) {
            for (const auto& slot : m_slots)
                slot->cancelled = true;
            m_slots.clear();
            m_folder = folder;
        }
        std::vector<std::shared_ptr<Slot>> wanted;
        for (const std::string& path : paths) {
            if (std::any_of(wanted.begin(), wanted.end(), [&](const auto& s) { return s->photo.path == path; }))
                continue;
            auto held = std::find_if(m_slots.begin(), m_slots.end(), [&](const auto& s) {
                return s->photo.path == path && s->photo.format == format && s->state != Slot::State::GivenUp;
            });
            if (held != m_slots.end()) {
                wanted.push_back(*held);
                m_slots.erase(held);
                continue;
            }
            auto slot = std::make_shared<Slot>();
            slot->photo.path = path;
            slot->photo.format = format;
            wanted.push_back(std::move(slot));
        }
        for (const auto& slot : m_slots)
            slot->cancelled = true;
        m_slots = std::move(wanted);

        // Pictures held beyond the budget go, the least wanted first.
        std::uint64_t held = 0;
        for (auto slot = m_slots.begin(); slot != m_slots.end();) {
            if ((*slot)->state == Slot::State::Done && held + (*slot)->reserved > m_budget) {
                slot = m_slots.erase(slot);
                continue;
            }
            if ((*slot)->state == Slot::State::Done)
                held += (*slot)->reserved;
            ++slot;
        }
        if (!m_thread.joinable() && !startThread()) {
            // Nothing decodes them; a later prefetch tries again.
            std::erase_if(m_slots, [](const auto& s) { return s->state == Slot::State::Queued; });
        }
    }
    m_wake.notify_all();
}

std::shared_ptr<PrefetchCache::Claim> PrefetchCache::claim(const std::string& path, TPixelFormat format)
{
    std::lock_guard lock(m_mutex);
    auto found = std::find_if(m_slots.begin(), m_slots.end(), [&](const auto& s) {
        return s->photo.path == path && s->photo.format == format;
    });
    if (found == m_slots.end())
        return nullptr;
    std::shared_ptr<Slot> slot = *found;
    m_slots.erase(found);
    // A decode still going is not waited for: its thread runs at the lowest priority, and on a
    // busy machine the load would wait on it for as long as others keep the processor.
    if (slot->state != Slot::State::Done) {
        slot->cancelled = true;
        return nullptr;
    }
    return std::make_shared<Claim>(std::move(slot), *this);
}

void PrefetchCache::giveBack(DecodedPhoto photo)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t size = photo.size();
    auto same = std::find_if(m_slots.begin(), m_slots.end(), [&](const auto& s) { return s->photo.path == photo.path; });
    if (same != m_slots.end()) {
        if ((*same)->state == Slot::State::Done || (*same)->state == Slot::State::Decoding)
            return;
        (*same)->cancelled = true;
        m_slots.erase(same);
    }
    // Beside the neighbours held or being decoded: a pick far from them gives back a picture
    // the next prefetch() drops, and the cache must not hold three meanwhile.
    if (heldBytesLocked() + size > m_budget)
        return;
    auto slot = std::make_shared<Slot>();
    slot->photo = std::move(photo);
    slot->state = Slot::State::Done;
    slot->reserved = size;
    m_slots.push_back(std::move(slot));
}

void PrefetchCache::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] {
        return !m_decoding && std::none_of(m_slots.begin(), m_slots.end(),
                                           [](const auto& s) { return s->state == Slot::State::Queued; });
    });
}

std::uint64_t PrefetchCache::heldBytes() const
{
    std::lock_guard lock(m_mutex);
    return heldBytesLocked();
}

std::uint64_t PrefetchCache::heldBytesLocked() const
{
    std::uint64_t held = 0;
    for (const auto& slot : m_slots)
        if (slot->state == Slot::State::Done || slot->state == Slot::State::Decoding)
            held += slot->reserved;
    return held;
}

bool PrefetchCache::startThread()
{
    // A process limit can leave no thread to start: the cache is then only what loads give back.
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void PrefetchCache::run()
{
    // The lowest priority there is short of SCHED_IDLE, which a busy machine starves for good.
    setpriority(PRIO_PROCESS, id_t(gettid()), 19);

    std::unique_lock lock(m_mutex);
    for (;;) {
        std::shared_ptr<Slot> next;
        m_wake.wait(lock, [&] {
            if (m_stop)
                return true;
            auto queued = std::find_if(m_slots.begin(), m_slots.end(),
                                       [](const auto& s) { return s->state == Slot::State::Queued; });
            if (queued != m_slots.end())
                next = *queued;
            return next != nullptr;
        });
        if (m_stop)
            return;
        next->state = Slot::State::Decoding;
        m_decoding = next;
        lock.unlock();
        decode(*next);
        lock.lock();
        if (next->cancelled || next->state != Slot::State::Done) {
            next->state = Slot::State::GivenUp;
            next->photo.bytes = {};
            next->photo.bitmap = TBitmap();
            next->reserved = 0;
        }
        m_decoding.reset();
        m_done.notify_all();
    }
}

void PrefetchCache::decode(Slot& slot)
{
    DecodedPhoto& photo = slot.photo;
    // A file that cannot be read or whose header is bad is left to the load, which says so.
    try {
        photo.bytes = fs::readWholeFile(photo.path);
    } catch (...) {
        return;
    }
    if (photo.bytes.empty() || slot.cancelled)
        return;

    // Held before the decode starts, as the preview's own decode holds it: after a fault it
    // keeps what was decoded before.
    try {
        jpeg::Decoder decoder(photo.bytes);
        // Also inside start(), which takes in the whole of a progressive file.
        decoder.cancelWhen(slot.cancelled);
        const jpeg::Header& header = decoder.header();
        const bool indexed = photo.format == TPixelFormat::pf8bit || header.grayscale();
        const std::uint64_t pixels = std::uint64_t(header.width) * std::uint64_t(header.height) * (indexed ? 1 : 3);
        {
            std::lock_guard lock(m_mutex);
            slot.reserved = photo.bytes.size() + pixels;
            if (heldBytesLocked() > m_budget)
                return;
        }
        try {
            decoder.start(photo.format);
            photo.bitmap.SetPixelFormat(decoder.outputFormat());
            if (decoder.outputFormat() == TPixelFormat::pf8bit)
                photo.bitmap.SetPalette(decoder.palette());
            photo.bitmap.SetSize(decoder.width(), decoder.height());
            std::array<std::uint8_t*, kBandRows> rows;
            for (int y = 0; y < decoder.height();) {
                if (slot.cancelled)
                    return;
                const int count = std::min(kBandRows, decoder.height() - y);
                for (int i = 0; i < count; ++i)
                    rows[std::size_t(i)] = photo.bitmap.ScanLine(y + i);
                const int got = decoder.readRows(rows.data(), count);
                if (got == 0)
                    break;
                y += got;
            }
            decoder.finish();
        } catch (const EOutOfMemory&) {
            // Memory short now may not be short at the load: that decodes for itself.
            return;
        } catch (const EJPEGCancelled&) {
            return;
        } catch (...) {
            photo.error = std::current_exception();
        }
    } catch (...) {
        return;
    }
    std::lock_guard lock(m_mutex);
    slot.reserved = photo.size();
    slot.state = Slot::State::Done;
}

PrefetchCache::Claim::~Claim()
{
    std::lock_guard lock(m_cache.m_mutex);
    if (m_slot->state == Slot::State::Decoding)
        m_slot->cancelled = true;
}

const DecodedPhoto* PrefetchCache::Claim::wait(std::span<const std::uint8_t> bytes)
{
    {
        std::unique_lock lock(m_cache.m_mutex);
        m_cache.m_done.wait(lock, [this] { return m_slot->state != Slot::State::Decoding; });
        if (m_slot->state != Slot::State::Done)
            return nullptr;
    }
    const std::vector<std::uint8_t>& decoded = m_slot->photo.bytes;
    if (!std::equal(decoded.begin(), decoded.end(), bytes.begin(), bytes.end()))
        return nullptr;
    return &m_slot->photo;
}

}  // namespace browser
