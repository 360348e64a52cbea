#include "Split.h"

#include "LayerEncoder.h"
#include "LayerSet.h"
#include "Threads.h"

#include <imaging/JpegCodec.h>
#include <platform/fs/FileSystem.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace layers {

namespace {

// Rows decoded at a time; a band of a 6000-pixel-wide photograph is about half a megabyte. The
// layer encoders take whole 16-row groups.
constexpr int kBandRows = 32;
// Bands in flight: one being decoded while the encoders still work on the others.
constexpr int kBandSlots = 3;

struct Band {
    int first = 0;  // row number of the band's first row
    int count = 0;
    std::size_t rowBytes = 0;
    std::vector<std::uint8_t> pixels;  // kBandRows rows of R, G, B

    const std::uint8_t* row(int i) const { return pixels.data() + std::size_t(i) * rowBytes; }
    std::uint8_t* row(int i) { return pixels.data() + std::size_t(i) * rowBytes; }
};

/// The photograph decoded once, top to bottom, a band at a time, always as RGB rows: a
/// grayscale photograph comes as its 236 palette greys, expanded here.
class PhotoRows {
public:
    explicit PhotoRows(std::span<const std::uint8_t> bytes) : m_decoder(bytes)
    {
        m_decoder.start(TPixelFormat::pf24bit);
        if (m_decoder.outputFormat() == TPixelFormat::pf8bit)
            m_indexes.resize(std::size_t(kBandRows) * width());
    }

    int width() const { return m_decoder.width(); }
    int height() const { return m_decoder.height(); }
    std::size_t rowBytes() const { return std::size_t(width()) * 3; }

    Band newBand() const
    {
        Band band;
        band.rowBytes = rowBytes();
        band.pixels.resize(std::size_t(kBandRows) * band.rowBytes);
        return band;
    }

    /// Fills the band with the next rows; false after the last one, once the decoder has
    /// also checked the end of the file. EJPEG.
    bool next(Band& band)
    {
        const bool palette = !m_indexes.empty();
        band.first = m_decoder.nextRow();
        band.count = 0;
        std::array<std::uint8_t*, kBandRows> rows;
        while (band.count < kBandRows) {
            const int wanted = kBandRows - band.count;
            for (int i = 0; i < wanted; ++i) {
                rows[i] = palette ? m_indexes.data() + std::size_t(band.count + i) * width()
                                  : band.row(band.count + i);
            }
            const int got = m_decoder.readRows(rows.data(), wanted);
            if (got == 0)
                break;
            band.count += got;
        }
        if (band.count == 0) {
            m_decoder.finish();
            return false;
        }
        if (palette)
            expandGreys(band);
        return true;
    }

    /// Decodes the rest of the photograph and drops its rows, for the faults only a full
    /// decoding meets (a stray marker after the last row). EJPEG.
    void discardRest()
    {
        Band band = newBand();
        while (next(band)) {
        }
    }

private:
    void expandGreys(Band& band) const
    {
        const std::vector<TColor>& palette = m_decoder.palette();
        for (int i = 0; i < band.count; ++i) {
            const std::uint8_t* index = m_indexes.data() + std::size_t(i) * width();
            std::uint8_t* out = band.row(i);
            for (int x = 0; x < width(); ++x) {
                const TColor c = palette[index[x]];
                *out++ = redOf(c);
                *out++ = greenOf(c);
                *out++ = blueOf(c);
            }
        }
    }

    jpeg::Decoder m_decoder;
    std::vector<std::uint8_t> m_indexes;  // a band of palette rows, for grayscale photographs
};

/// One layer file being written: layer k keeps the rows with y % 10 == k; every other row is
/// white. The encoded bytes go on to the file band by band instead of piling up in memory.
class LayerWriter {
public:
    LayerWriter(int layer, int width, int height, fs::ReplacingFile& file)
        : m_layer(layer), m_encoder(layer, width, height), m_file(file)
    {
    }

    int layer() const { return m_layer; }

    void write(const Band& band)
    {
        m_encoder.write(band.first, band.count, band.pixels.data(), band.rowBytes);
        m_file.write(m_encoder.takeBytes());
    }

    void finish() { m_file.write(m_encoder.finish()); }

private:
    int m_layer;
    LayerEncoder m_encoder;
    fs::ReplacingFile& m_file;
};

/// Hands each decoded band to every encoding thread and recycles its slot once all have
/// encoded it. stop() wakes everybody after a failure.
class BandQueue {
public:
    explicit BandQueue(const PhotoRows& photo)
    {
        for (Band& band : m_slots)
            band = photo.newBand();
    }

    /// Tells the encoding threads how many they are, once every thread that could be created
    /// has started.
    void open(int consumers)
    {
        std::lock_guard lock(m_mutex);
        m_consumers = consumers;
        m_changed.notify_all();
    }

    /// The number given to open(); 0 after stop().
    int consumers()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || m_consumers > 0; });
        return m_stopped ? 0 : m_consumers;
    }

    /// The next slot to decode into, once every consumer is done with it; null after stop().
    Band* acquire()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || m_pending[slotOf(m_published)] == 0; });
        return m_stopped ? nullptr : &m_slots[slotOf(m_published)];
    }

    void publish()
    {
        std::lock_guard lock(m_mutex);
        m_pending[slotOf(m_published)] = m_consumers;
        ++m_published;
        m_changed.notify_all();
    }

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

    void stop()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }

    /// Band number n once decoded; null at the end of the photograph or after stop().
    const Band* wait(long n)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || m_closed || m_published > n; });
        if (m_stopped || m_published <= n)
            return nullptr;
        return &m_slots[slotOf(n)];
    }

    void release(long n)
    {
        std::lock_guard lock(m_mutex);
        if (--m_pending[slotOf(n)] == 0)
            m_changed.notify_all();
    }

    bool stopped()
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }

private:
    static int slotOf(long n) { return static_cast<int>(n % kBandSlots); }

    int m_consumers = 0;
    std::array<Band, kBandSlots> m_slots;
    std::array<int, kBandSlots> m_pending{};
    long m_published = 0;
    bool m_closed = false;
    bool m_stopped = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// The files of the layers being written, in layer order; fewer than ten when creating one failed.
using LayerFiles = std::vector<std::unique_ptr<fs::ReplacingFile>>;
using LayerErrors = std::array<std::exception_ptr, kLayerCount>;

void encodeSerially(PhotoRows& photo, LayerFiles& files)
{
    std::vector<std::unique_ptr<LayerWriter>> writers;
    for (std::size_t k = 0; k < files.size(); ++k)
        writers.push_back(std::make_unique<LayerWriter>(int(k), photo.width(), photo.height(), *files[k]));
    Band band = photo.newBand();
    while (photo.next(band)) {
        for (auto& writer : writers)
            writer->write(band);
    }
    for (auto& writer : writers)
        writer->finish();
}

// Owns the encoders of the layers k with k % threads == index, threads being the number that
// started; they are made, fed and finished on this thread only.
void encodeOnThread(int index, const PhotoRows& photo, LayerFiles& files, BandQueue& queue, LayerErrors& errors)
{
    const int threads = queue.consumers();
    if (threads == 0)
        return;
    int layer = index;
    try {
        std::vector<std::unique_ptr<LayerWriter>> writers;
        for (; layer < int(files.size()); layer += threads)
            writers.push_back(std::make_unique<LayerWriter>(layer, photo.width(), photo.height(), *files[layer]));
        for (long n = 0;; ++n) {
            const Band* band = queue.wait(n);
            if (!band)
                break;
            for (auto& writer : writers) {
                layer = writer->layer();
                writer->write(*band);
            }
            queue.release(n);
        }
        if (queue.stopped())
            return;
        for (auto& writer : writers) {
            layer = writer->layer();
            writer->finish();
        }
    } catch (...) {
        errors[layer] = std::current_exception();
        queue.stop();
    }
}

void encodeOnThreads(int threads, PhotoRows& photo, LayerFiles& files)
{
    BandQueue queue(photo);
    LayerErrors errors;
    std::exception_ptr decodeError;
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < threads; ++i) {
            if (!startThread(workers, [i, &photo, &files, &queue, &errors] { encodeOnThread(i, photo, files, queue, errors); }))
                break;
        }
        if (workers.empty()) {  // the system had no thread to give: this one does it all
            encodeSerially(photo, files);
            return;
        }
        queue.open(int(workers.size()));
        try {
            while (Band* band = queue.acquire()) {
                if (!photo.next(*band)) {
                    queue.close();
                    break;
                }
                queue.publish();
            }
        } catch (...) {
            decodeError = std::current_exception();
            queue.stop();
        }
    }  // the workers are joined here
    // Decoding comes before encoding in the one-layer-at-a-time order, so its fault is the one
    // to report; otherwise the lowest failing layer's.
    if (decodeError)
        std::rethrow_exception(decodeError);
    for (const std::exception_ptr& error : errors) {
        if (error)
            std::rethrow_exception(error);
    }
}

}  // namespace

void split(const std::string& photoPath, const std::string& entry, const std::string& folderText, int threads)
try {
    const std::vector<std::uint8_t> bytes = fs::readWholeFile(photoPath);
    PhotoRows photo(bytes);

    // Every layer's temporary file is made before any encoding, so a missing folder fails at
    // once, and nothing is renamed into place until every layer is complete. When layer k's
    // file cannot be made, layers 0 to k-1 are still written and its error comes after them,
    // as it would writing one layer after another.
    LayerFiles files;
    std::exception_ptr createError;
    for (int k = 0; k < kLayerCount && !createError; ++k) {
        try {
            files.push_back(std::make_unique<fs::ReplacingFile>(writerPath(folderText, entry, k)));
        } catch (const Exception&) {
            createError = std::current_exception();
        }
    }

    if (!files.empty()) {
        const int count = std::min(effectiveThreadCount(threads), int(files.size()));
        if (count == 1)
            encodeSerially(photo, files);
        else
            encodeOnThreads(count, photo, files);
        for (auto& file : files)
            file->commit();
    } else {
        // Not even layer 0 can be made, yet the whole photograph is decoded before any layer
        // is written, so its decoding fault is the one to report.
        photo.discardRest();
    }
    if (createError)
        std::rethrow_exception(createError);
} catch (const std::bad_alloc&) {
    // Whatever ran short (a band, an encoder, a thread's state), the temporaries are gone by
    // now and the command ends with the program's own error.
    throw EOutOfMemory();
}

}  // namespace layers
