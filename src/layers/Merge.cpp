#include "Merge.h"

#include "LayerDecoder.h"
#include "LayerFile.h"
#include "LayerSet.h"
#include "Threads.h"

#include <jpeg/JpegCodec.h>
#include <jpeg/PlaneDecode.h>
#include <platform/fs/FileSystem.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace layers {

namespace {

constexpr int kBandRows = 32;

/// The ten layer files opened at once, under the folder's shared lock, so that they are all of
/// one split whatever another process writes meanwhile; an open file keeps its content. A file
/// that could not be opened keeps its error for when it is loaded.
class OpenedLayers {
public:
    OpenedLayers(const std::string& folder, const std::string& entry)
    {
        const char end = folder.empty() ? '\\' : folder.back();
        // A host folder's paths are told in the host's own form.
        const char* separator = end == '\\' || end == '/' ? "" : folder.starts_with('/') ? "/" : "\\";
        const std::string base = folder + separator + baseName(entry);
        fs::readCommitted(folder, [&] {
            for (int k = 0; k < kLayerCount; ++k) {
                m_files[k].reset();
                m_errors[k] = nullptr;
                try {
                    m_files[k] = std::make_unique<LayerFile>(base + std::string(kReaderExtensions[std::size_t(k)]));
                } catch (const Exception&) {
                    m_errors[k] = std::current_exception();
                }
            }
        });
    }

    /// Layer k's file, once; its open error (EFOpenError) when it has none.
    std::unique_ptr<LayerFile> take(int layer)
    {
        if (m_errors[layer])
            std::rethrow_exception(m_errors[layer]);
        return std::move(m_files[layer]);
    }

private:
    std::array<std::unique_ptr<LayerFile>, kLayerCount> m_files;
    std::array<std::exception_ptr, kLayerCount> m_errors;
};

/// A layer file opened with its header checked, as loading a JPEG image does; the rest is read
/// as it is decoded. A zero-byte file has no header to check: its error comes when it is decoded.
struct LoadedLayer {
    std::unique_ptr<LayerFile> file;
    std::unique_ptr<jpeg::Decoder> decoder;  // reads `file`
};

LoadedLayer load(OpenedLayers& opened, int k)
{
    LoadedLayer layer;
    layer.file = opened.take(k);
    if (layer.file->size() == 0)
        return layer;
    try {
        layer.decoder = std::make_unique<jpeg::Decoder>(*layer.file);
    } catch (...) {
        // A file that does not read whole fails with that, before its header is looked at.
        layer.file->readToEnd();
        throw;
    }
    return layer;
}

void lowerTo(std::atomic<int>& lowest, int layer)
{
    int current = lowest.load();
    while (layer < current && !lowest.compare_exchange_weak(current, layer)) {
    }
}

/// Loads and decodes the layers into the result's rows: layer k writes only the rows
/// y < height with y % 10 == k, so the threads never touch the same row. Each thread holds
/// one layer decoder at a time.
///
/// The error raised is the one loading all ten files and then decoding them in layer order
/// would meet first: the lowest layer that fails to load, else the lowest that fails to decode.
/// A layer that cannot change that outcome any more is skipped. Loading only reads, so a
/// layer loaded ahead of a failing one changes nothing.
class LayerMerge {
public:
    LayerMerge(OpenedLayers& opened, LoadedLayer first, TBitmap& result)
        : m_width(result.Width()), m_opened(opened), m_first(std::move(first))
    {
        m_rows.reserve(result.Height());
        for (int y = 0; y < result.Height(); ++y)
            m_rows.push_back(result.ScanLine(y));
    }

    /// Takes layers in layer order until none is left.
    void work()
    {
        for (int k = m_next++; k < kLayerCount; k = m_next++) {
            if (m_lowestLoadFailure.load() < k)
                continue;
            LoadedLayer layer;
            std::exception_ptr decodeError;
            try {
                layer = k == 0 ? std::move(m_first) : load(m_opened, k);
                // Past a lower layer's failure only a failed load could still count: the file
                // is read, not decoded.
                if (!outcomeSettledBelow(k)) {
                    try {
                        decode(k, layer);
                    } catch (...) {
                        decodeError = std::current_exception();
                    }
                }
                layer.decoder.reset();
                layer.file->readToEnd();
            } catch (...) {
                m_loadErrors[k] = std::current_exception();
                lowerTo(m_lowestLoadFailure, k);
                continue;
            }
            if (decodeError) {
                m_decodeErrors[k] = decodeError;
                lowerTo(m_lowestDecodeFailure, k);
            }
        }
    }

    void raiseFirstError() const
    {
        for (const auto* errors : {&m_loadErrors, &m_decodeErrors}) {
            for (const std::exception_ptr& error : *errors) {
                if (error)
                    std::rethrow_exception(error);
            }
        }
    }

    /// The greys of a grayscale layer 0; empty for a colour one.
    const std::vector<TColor>& firstPalette() const { return m_firstPalette; }

private:
    bool outcomeSettledBelow(int layer) const
    {
        return m_lowestLoadFailure.load() < layer || m_lowestDecodeFailure.load() < layer;
    }

    void decode(int layer, LoadedLayer& file)
    {
        if (!file.decoder)
            jpeg::decodeEmpty();
        jpeg::Decoder& decoder = *file.decoder;
        // Most layers are what split wrote: their carried rows alone are upsampled and converted.
        if (m_ownDecoding && jpeg::decodesByPlanes(decoder.header(), m_width)) {
            if (decodeCarriedRows(decoder, layer, m_rows, [&] { return outcomeSettledBelow(layer); }))
                decoder.finish();
            return;
        }
        decoder.start(TPixelFormat::pf24bit);
        const bool palette = decoder.outputFormat() == TPixelFormat::pf8bit;
        if (palette && layer == 0)
            m_firstPalette = decoder.palette();
        const int width = decoder.width();
        const int copied = std::min(width, m_width);
        // Colour rows of the result's width are decoded straight into the result.
        const bool direct = !palette && width == m_width;
        const std::size_t rowBytes = std::size_t(width) * (palette ? 1 : 3);
        // Rows this layer does not carry are decoded into one row that nobody reads.
        std::vector<std::uint8_t> scratch((direct ? 1 : std::size_t(kBandRows)) * rowBytes);
        const int height = static_cast<int>(m_rows.size());

        std::array<std::uint8_t*, kBandRows> rows;
        for (;;) {
            if (outcomeSettledBelow(layer))
                return;
            const int first = decoder.nextRow();
            for (int i = 0; i < kBandRows; ++i) {
                const int y = first + i;
                const bool carried = y < height && layerOfRow(y) == layer;
                if (direct)
                    rows[i] = carried ? m_rows[y] : scratch.data();
                else
                    rows[i] = scratch.data() + std::size_t(i) * rowBytes;
            }
            const int got = decoder.readRows(rows.data(), kBandRows);
            if (got == 0)
                break;
            if (direct)
                continue;
            for (int i = 0; i < got; ++i) {
                const int y = first + i;
                if (y < height && layerOfRow(y) == layer)
                    copyRow(rows[i], palette ? &decoder.palette() : nullptr, copied, m_rows[y]);
            }
        }
        // A fault after the last row (a stray marker) still counts.
        decoder.finish();
    }

    // The result's pixels beyond `count` stay black, as a pixel read outside a layer is.
    static void copyRow(const std::uint8_t* in, const std::vector<TColor>* palette, int count, std::uint8_t* out)
    {
        if (!palette) {
            std::copy_n(in, std::size_t(count) * 3, out);
            return;
        }
        for (int x = 0; x < count; ++x) {
            const TColor c = (*palette)[in[x]];
            *out++ = redOf(c);
            *out++ = greenOf(c);
            *out++ = blueOf(c);
        }
    }

    const int m_width;
    const bool m_ownDecoding = ownDecodingEnabled();
    OpenedLayers& m_opened;
    LoadedLayer m_first;
    std::vector<std::uint8_t*> m_rows;
    std::atomic<int> m_next{0};
    std::atomic<int> m_lowestLoadFailure{kLayerCount};
    std::atomic<int> m_lowestDecodeFailure{kLayerCount};
    std::array<std::exception_ptr, kLayerCount> m_loadErrors;
    std::array<std::exception_ptr, kLayerCount> m_decodeErrors;
    std::vector<TColor> m_firstPalette;
};

/// The merged picture in the format of a grayscale layer 0, which decodes to 8-bit greys: every
/// pixel goes in through the bitmap's nearest-palette rule, as writing it into layer 0's bitmap
/// does. Rare enough to go one pixel at a time.
TBitmap inPalette(const TBitmap& merged, std::vector<TColor> palette)
{
    TBitmap result;
    result.SetPixelFormat(TPixelFormat::pf8bit);
    result.SetPalette(std::move(palette));
    result.SetSize(merged.Width(), merged.Height());
    for (int x = 0; x < merged.Width(); ++x) {
        for (int y = 0; y < merged.Height(); ++y)
            result.SetPixel(x, y, merged.Pixel(x, y));
    }
    return result;
}

}  // namespace

TBitmap merge(const std::string& entry, int threads)
{
    return mergeFrom(std::string(kReaderFolder), entry, threads);
}

TBitmap mergeFrom(const std::string& folder, const std::string& entry, int threads)
try {
    // Layer 0 comes first: it gives the result its size. When that fails (no header, or a size
    // beyond memory), it fails as decoding layer 0 would: once the other nine are loaded.
    OpenedLayers opened(folder, entry);
    const auto loadOthers = [&opened] {
        for (int k = 1; k < kLayerCount; ++k)
            load(opened, k).file->readToEnd();
    };
    LoadedLayer first = load(opened, 0);
    if (!first.decoder) {
        loadOthers();
        jpeg::decodeEmpty();
    }
    TBitmap result;
    result.SetPixelFormat(TPixelFormat::pf24bit);
    try {
        const jpeg::Header header = first.decoder->header();
        result.SetSize(header.width, header.height);
    } catch (const Exception&) {
        first.file->readToEnd();
        loadOthers();
        throw;
    }

    LayerMerge merging(opened, std::move(first), result);
    const int count = effectiveThreadCount(threads, Command::Merge);
    {
        // The calling thread takes its share too.
        std::vector<std::jthread> helpers;
        for (int i = 1; i < count; ++i) {
            if (!startThread(helpers, [&merging] { merging.work(); }))
                break;
        }
        merging.work();
    }
    merging.raiseFirstError();
    if (!merging.firstPalette().empty())
        return inPalette(result, merging.firstPalette());
    return result;
} catch (const std::bad_alloc&) {
    // Whatever ran short (a layer's decoder, a row buffer), the command ends with the
    // program's own error.
    throw EOutOfMemory();
}

}  // namespace layers
