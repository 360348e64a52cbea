#include "LayerDecoder.h"

#include "LayerSet.h"

#include <imaging/JpegSamples.h>

#include <algorithm>
#include <array>

namespace layers {

namespace {

// A row of output needs the chroma rows of its own iMCU row and of the ones above and below
// (fancy upsampling reaches one chroma row either way), so three are kept in turn.
constexpr int kSlots = 3;

/// One iMCU row of the three component planes.
struct PlaneSlot {
    std::array<std::vector<std::uint8_t>, 3> samples;
    std::array<std::vector<std::uint8_t*>, 3> rows;
};

class PlaneWindow {
public:
    explicit PlaneWindow(const jpeg::Decoder& decoder)
    {
        for (PlaneSlot& slot : m_slots) {
            for (int c = 0; c < 3; ++c) {
                const std::size_t width = std::size_t(decoder.planeWidth(c));
                const int count = decoder.planeRows(c);
                slot.samples[c].resize(width * std::size_t(count));
                for (int i = 0; i < count; ++i)
                    slot.rows[c].push_back(slot.samples[c].data() + width * std::size_t(i));
            }
        }
    }

    /// Where iMCU row n goes; it replaces row n - 3.
    jpeg::PlaneRows target(long n)
    {
        PlaneSlot& slot = m_slots[std::size_t(n % kSlots)];
        return {slot.rows[0].data(), slot.rows[1].data(), slot.rows[2].data()};
    }

    /// Row `row` of component c, counted from the top of the picture; its iMCU row must be
    /// one of the three held.
    const std::uint8_t* row(int component, int row, int rowsPerRead) const
    {
        const PlaneSlot& slot = m_slots[std::size_t((row / rowsPerRead) % kSlots)];
        return slot.rows[std::size_t(component)][std::size_t(row % rowsPerRead)];
    }

private:
    std::array<PlaneSlot, kSlots> m_slots;
};

}  // namespace

bool decodesByPlanes(const jpeg::Header& header, int width)
{
    if (!header.yCbCr || header.progressive || header.width != width)
        return false;
    if (header.hSampling[1] != 1 || header.vSampling[1] != 1 || header.hSampling[2] != 1 || header.vSampling[2] != 1)
        return false;
    const int h = header.hSampling[0];
    const int v = header.vSampling[0];
    const bool sampled = (h == 1 && v == 1) || (h == 2 && v == 1) || (h == 2 && v == 2);
    // Chroma two samples wide or less is upsampled by plain repetition, not the fancy way.
    return sampled && (h == 1 || (width + 1) / 2 > 2);
}

bool decodeCarriedRows(jpeg::Decoder& decoder, int layer, const std::vector<std::uint8_t*>& rows,
                       const std::function<bool()>& settled)
{
    decoder.startPlanes();
    const int width = decoder.width();
    const int height = std::min(decoder.height(), int(rows.size()));
    const int lumaRows = decoder.planeRowsPerRead();  // per iMCU row; chroma has 8
    const int h = decoder.header().hSampling[0];
    const int v = decoder.header().vSampling[0];
    const int chromaWidth = decoder.componentWidth(1);
    const int chromaHeight = decoder.componentHeight(1);
    constexpr int kChromaRows = 8;

    PlaneWindow window(decoder);
    std::vector<std::uint8_t> cb(std::size_t(2) * decoder.planeWidth(1)), cr(cb.size());

    const auto chromaRow = [&](int c, int r) { return window.row(c, std::clamp(r, 0, chromaHeight - 1), kChromaRows); };
    const auto emit = [&](int y) {
        const std::uint8_t* luma = window.row(0, y, lumaRows);
        const std::uint8_t* blue = nullptr;
        const std::uint8_t* red = nullptr;
        if (h == 1) {
            blue = chromaRow(1, y);
            red = chromaRow(2, y);
        } else if (v == 1) {
            jpeg::upsampleH2V1Fancy(chromaRow(1, y), chromaWidth, cb.data());
            jpeg::upsampleH2V1Fancy(chromaRow(2, y), chromaWidth, cr.data());
            blue = cb.data();
            red = cr.data();
        } else {
            // The chroma row the output row lies in, and the one above it for an even row or
            // below it for an odd one; at the picture's edges the edge row stands in.
            const int nearer = y / 2;
            const int further = y % 2 == 0 ? nearer - 1 : nearer + 1;
            jpeg::upsampleH2V2Fancy(chromaRow(1, nearer), chromaRow(1, further), chromaWidth, cb.data());
            jpeg::upsampleH2V2Fancy(chromaRow(2, nearer), chromaRow(2, further), chromaWidth, cr.data());
            blue = cb.data();
            red = cr.data();
        }
        jpeg::yCbCrToRgb(luma, blue, red, width, rows[std::size_t(y)]);
    };
    // The carried rows of iMCU row n, once row n + 1 is in (or n is the last).
    const auto emitRowsOf = [&](long n) {
        const int first = int(n) * lumaRows;
        const int end = std::min(first + lumaRows, height);
        for (int y = first + (layer - layerOfRow(first) + kLayerCount) % kLayerCount; y < end; y += kLayerCount)
            emit(y);
    };

    long read = 0;
    for (;; ++read) {
        if (settled())
            return false;
        if (!decoder.readPlanes(window.target(read)))
            break;
        if (read > 0)
            emitRowsOf(read - 1);
    }
    if (read > 0)
        emitRowsOf(read - 1);
    return true;
}

}  // namespace layers
