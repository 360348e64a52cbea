#include "Merge.h"

#include "LayerSet.h"
#include "Threads.h"

#include <imaging/JpegCodec.h>
#include <platform/fs/FileSystem.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include <jerror.h>

namespace layers {

namespace {

constexpr int kBandRows = 32;

/// Decodes the layers into the result's rows: layer k writes only the rows y < height with
/// y % 10 == k, so the threads never touch the same row.
class LayerDecoding {
public:
    LayerDecoding(const std::array<std::string, kLayerCount>& paths, TBitmap& result)
        : m_paths(paths), m_width(result.Width())
    {
        m_rows.reserve(result.Height());
        for (int y = 0; y < result.Height(); ++y)
            m_rows.push_back(result.ScanLine(y));
    }

    /// Takes layers in layer order until none is left.
    void work()
    {
        for (int k = m_next++; k < kLayerCount; k = m_next++) {
            // Once a layer has failed, later layers cannot change which error is raised.
            if (m_lowestFailed.load() < k)
                continue;
            try {
                decode(k);
            } catch (...) {
                m_errors[k] = std::current_exception();
                int lowest = m_lowestFailed.load();
                while (k < lowest && !m_lowestFailed.compare_exchange_weak(lowest, k)) {
                }
            }
        }
    }

    /// The error of the lowest failing layer, the one decoding in layer order meets first.
    void raiseFirstError() const
    {
        for (const std::exception_ptr& error : m_errors) {
            if (error)
                std::rethrow_exception(error);
        }
    }

private:
    void decode(int layer)
    {
        // Read again rather than kept from loading, so that only the layers being decoded
        // sit in memory beside the result.
        const std::vector<std::uint8_t> bytes = fs::readWholeFile(m_paths[layer]);
        jpeg::Decoder decoder(bytes);
        decoder.start(TPixelFormat::pf24bit);
        const bool palette = decoder.outputFormat() == TPixelFormat::pf8bit;
        const int width = decoder.width();
        const int copied = std::min(width, m_width);
        // Colour rows of the result's width are decoded straight into the result.
        const bool direct = !palette && width == m_width;
        const std::size_t rowBytes = std::size_t(width) * (palette ? 1 : 3);
        std::vector<std::uint8_t> scratch(std::size_t(kBandRows) * rowBytes);
        const int height = static_cast<int>(m_rows.size());

        std::array<std::uint8_t*, kBandRows> rows;
        for (;;) {
            if (m_lowestFailed.load() < layer)
                return;
            const int first = decoder.nextRow();
            for (int i = 0; i < kBandRows; ++i) {
                const int y = first + i;
                const bool carried = y < height && layerOfRow(y) == layer;
                rows[i] = carried && direct ? m_rows[y] : scratch.data() + std::size_t(i) * rowBytes;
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

    const std::array<std::string, kLayerCount>& m_paths;
    const int m_width;
    std::vector<std::uint8_t*> m_rows;
    std::atomic<int> m_next{0};
    std::atomic<int> m_lowestFailed{kLayerCount};
    std::array<std::exception_ptr, kLayerCount> m_errors;
};

}  // namespace

TBitmap merge(const std::string& entry, int threads)
{
    // Loading: every file is read and its header checked in layer order before any pixel is
    // decoded, so an open or header error names the first bad layer. A zero-byte file has no
    // header to check; its error comes when it is decoded.
    std::array<std::string, kLayerCount> paths;
    std::optional<jpeg::Header> first;
    for (int k = 0; k < kLayerCount; ++k) {
        paths[k] = readerPath(entry, k);
        const std::vector<std::uint8_t> bytes = fs::readWholeFile(paths[k]);
        if (bytes.empty())
            continue;
        const jpeg::Decoder decoder(bytes);
        if (k == 0)
            first = decoder.header();
    }
    if (!first) {
        // Layer 0 is decoded first and gives the result its size; decoding its zero bytes
        // raises libjpeg's empty-input error.
        jpeg::Decoder empty(std::span<const std::uint8_t>{});
        empty.start();
        throw EJPEG(JERR_INPUT_EMPTY);
    }

    TBitmap result;
    result.SetPixelFormat(TPixelFormat::pf24bit);
    result.SetSize(first->width, first->height);

    LayerDecoding decoding(paths, result);
    const int count = effectiveThreadCount(threads);
    if (count == 1) {
        decoding.work();
    } else {
        std::vector<std::jthread> workers;
        for (int i = 0; i < count; ++i)
            workers.emplace_back([&decoding] { decoding.work(); });
    }
    decoding.raiseFirstError();
    return result;
}

}  // namespace layers
