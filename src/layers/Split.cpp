#include "Split.h"

#include "LayerEncoder.h"
#include "LayerSet.h"
#include "Threads.h"

#include <jpeg/JpegCodec.h>
#include <platform/fs/FileSystem.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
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

    /// The file's end, synced here, on the encoding thread, while other layers still encode.
    void finish()
    {
        m_file.write(m_encoder.finish());
        m_file.sync();
    }

private:
    int m_layer;
    LayerEncoder m_encoder;
    fs::ReplacingFile& m_file;
};

// The files of the layers being written, in layer order; fewer than ten when creating one failed.
using LayerFiles = std::vector<std::unique_ptr<fs::ReplacingFile>>;
using LayerErrors = std::array<std::exception_ptr, kLayerCount>;

/// While the layers are coded, a thread of its own has what they wrote so far put on the disk
/// every few milliseconds, one file after another, so that the layers' syncs at their ends wait
/// for the last pieces only. It mostly waits for the disk: it is not one of the coding threads,
/// and where no thread can be started the syncs at the end do it all.
class Writeback {
public:
    explicit Writeback(LayerFiles& files) : m_files(files) {}
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;
    ~Writeback()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
    }  // joined here

    void start()
    {
        startThread(m_thread, [this] { run(); });
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (std::size_t next = 0; !m_changed.wait_for(lock, kInterval, [this] { return m_stopped; }); ++next) {
            lock.unlock();
            m_files[next % m_files.size()]->writeBack();
            lock.lock();
        }
    }

    static constexpr std::chrono::milliseconds kInterval{20};

    LayerFiles& m_files;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopped = false;
    std::vector<std::jthread> m_thread;  // last: joined before the rest goes
};

void encodeSerially(PhotoRows& photo, LayerFiles& files, Writeback& writeback)
{
    writeback.start();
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

/// Decoding and encoding as tasks that a few threads share, so that every thread is busy while
/// there is work and no more threads run than were asked for. A band is decoded once into a
/// free slot; each layer then encodes the bands in order and finishes after the last. A thread
/// takes whatever can go on: the next band to decode first, then the layer furthest behind,
/// its own layers (k % threads == index) before the others'.
class SplitTasks {
public:
    SplitTasks(PhotoRows& photo, LayerFiles& files) : m_photo(photo)
    {
        for (Band& band : m_slots)
            band = photo.newBand();
        for (std::size_t k = 0; k < files.size(); ++k)
            m_layers.push_back(std::make_unique<Layer>(int(k), photo, *files[k]));
    }

    /// Works until everything is done or something failed.
    void work(int index, int threads)
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopped) {
            if (!m_decoding && !m_decodedAll && m_pending[slotOf(m_decoded)] == 0) {
                decode(lock);
            } else if (Layer* layer = nextLayer(index, threads)) {
                encode(lock, *layer);
            } else if (m_decodedAll && m_finished == m_layers.size()) {
                return;
            } else {
                m_changed.wait(lock);
            }
        }
    }

    /// After every thread has worked: the decoding fault, which comes before encoding in the
    /// one-layer-at-a-time order, otherwise the lowest failing layer's.
    void rethrow() const
    {
        if (m_decodeError)
            std::rethrow_exception(m_decodeError);
        for (const std::exception_ptr& error : m_errors) {
            if (error)
                std::rethrow_exception(error);
        }
    }

private:
    struct Layer {
        Layer(int layer, const PhotoRows& photo, fs::ReplacingFile& file)
            : writer(layer, photo.width(), photo.height(), file)
        {
        }
        LayerWriter writer;
        long next = 0;  // the band it encodes next
        bool busy = false;
        bool finished = false;
    };

    static int slotOf(long n) { return static_cast<int>(n % kBandSlots); }

    bool ready(const Layer& layer) const
    {
        return !layer.busy && !layer.finished && (layer.next < m_decoded || m_decodedAll);
    }

    Layer* nextLayer(int index, int threads)
    {
        Layer* best = nullptr;
        bool bestOwn = false;
        for (std::size_t k = 0; k < m_layers.size(); ++k) {
            Layer& layer = *m_layers[k];
            if (!ready(layer))
                continue;
            const bool own = int(k) % threads == index;
            if (!best || (own && !bestOwn) || (own == bestOwn && layer.next < best->next)) {
                best = &layer;
                bestOwn = own;
            }
        }
        return best;
    }

    void decode(std::unique_lock<std::mutex>& lock)
    {
        m_decoding = true;
        Band& band = m_slots[std::size_t(slotOf(m_decoded))];
        lock.unlock();
        bool more = false;
        try {
            more = m_photo.next(band);
        } catch (...) {
            lock.lock();
            m_decodeError = std::current_exception();
            stop();
            return;
        }
        lock.lock();
        m_decoding = false;
        if (more) {
            m_pending[std::size_t(slotOf(m_decoded))] = int(m_layers.size());
            ++m_decoded;
        } else {
            m_decodedAll = true;
        }
        m_changed.notify_all();
    }

    void encode(std::unique_lock<std::mutex>& lock, Layer& layer)
    {
        layer.busy = true;
        const long n = layer.next;
        const bool last = n == m_decoded;  // every band encoded: the file's end
        const Band& band = m_slots[std::size_t(slotOf(n))];
        lock.unlock();
        try {
            if (last)
                layer.writer.finish();
            else
                layer.writer.write(band);
        } catch (...) {
            lock.lock();
            m_errors[std::size_t(layer.writer.layer())] = std::current_exception();
            stop();
            return;
        }
        lock.lock();
        layer.busy = false;
        if (last) {
            layer.finished = true;
            ++m_finished;
        } else {
            ++layer.next;
            --m_pending[std::size_t(slotOf(n))];
        }
        m_changed.notify_all();
    }

    void stop()
    {
        m_stopped = true;
        m_changed.notify_all();
    }

    PhotoRows& m_photo;
    std::array<Band, kBandSlots> m_slots;
    std::vector<std::unique_ptr<Layer>> m_layers;
    // Guarded by m_mutex:
    std::array<int, kBandSlots> m_pending{};  // layers yet to encode the band in each slot
    long m_decoded = 0;                       // bands decoded
    bool m_decoding = false;
    bool m_decodedAll = false;
    std::size_t m_finished = 0;               // layers finished
    bool m_stopped = false;
    std::exception_ptr m_decodeError;
    LayerErrors m_errors;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

void encodeOnThreads(int threads, PhotoRows& photo, LayerFiles& files, Writeback& writeback)
{
    SplitTasks tasks(photo, files);
    {
        // This thread is one of them.
        std::vector<std::jthread> helpers;
        for (int i = 1; i < threads; ++i) {
            if (!startThread(helpers, [i, threads, &tasks] { tasks.work(i, threads); }))
                break;
        }
        writeback.start();  // after the coding threads, which come first where threads are few
        tasks.work(0, threads);
    }  // the helpers are joined here
    tasks.rethrow();
}

/// The cut, with layer k going to pathOf(k) in layerFolder.
void splitTo(const std::string& photoPath, const std::string& layerFolder,
             const std::function<std::string(int)>& pathOf, int threads)
try {
    // A split that died during its commit left a record: carried through before anything else.
    fs::finishInterruptedCommit(layerFolder);
    const std::vector<std::uint8_t> bytes = fs::readWholeFile(photoPath);
    PhotoRows photo(bytes);

    // Every layer's temporary file is made before any encoding, so a missing folder fails at
    // once; when one cannot be made, no layer is written, and the photograph is still decoded
    // whole first, as its own faults come before that error.
    LayerFiles files;
    std::exception_ptr createError;
    for (int k = 0; k < kLayerCount && !createError; ++k) {
        try {
            files.push_back(std::make_unique<fs::ReplacingFile>(pathOf(k)));
        } catch (const Exception&) {
            createError = std::current_exception();
        }
    }
    if (createError) {
        files.clear();
        photo.discardRest();
        std::rethrow_exception(createError);
    }

    const int count = std::min(effectiveThreadCount(threads, Command::Split), int(files.size()));
    {
        Writeback writeback(files);
        if (count == 1)
            encodeSerially(photo, files, writeback);
        else
            encodeOnThreads(count, photo, files, writeback);
    }
    // The ten replace the old set together or not at all.
    std::vector<fs::ReplacingFile*> set;
    for (auto& file : files)
        set.push_back(file.get());
    fs::commitTogether(set);
} catch (const std::bad_alloc&) {
    // Whatever ran short (a band, an encoder, a thread's state), the temporaries are gone by
    // now and the command ends with the program's own error.
    throw EOutOfMemory();
}

}  // namespace

void split(const std::string& photoPath, const std::string& entry, const std::string& folderText, int threads)
{
    splitTo(photoPath, folderText + "\\bmp", [&](int k) { return writerPath(folderText, entry, k); }, threads);
}

void splitInto(const std::string& photoPath, const std::string& entry, const std::string& layerFolder,
               int threads)
{
    // A host folder's paths are told in the host's own form.
    const char* separator = layerFolder.starts_with('/') ? "/" : "\\";
    splitTo(photoPath, layerFolder, [&](int k) { return layerFolder + separator + layerFileName(entry, k); },
            threads);
}

}  // namespace layers
