#include "LayerDecoder.h"

#include "LayerSet.h"

#include <imaging/JpegSamples.h>

#include <algorithm>
#include <array>

namespace layers {

namespace {

/// One iMCU row of the three component planes.
class PlaneRows {
public:
    explicit PlaneRows(const jpeg::Decoder& decoder)
    {
        for (int c = 0; c < 3; ++c) {
            const std::size_t width = std::size_t(decoder.planeWidth(c));
            const int count = decoder.planeRows(c);
            m_samples[c].resize(width * std::size_t(count));
            for (int i = 0; i < count; ++i)
                m_rows[c].push_back(m_samples[c].data() + width * std::size_t(i));
        }
    }

    jpeg::PlaneRows target() { return {m_rows[0].data(), m_rows[1].data(), m_rows[2].data()}; }
    const std::uint8_t* row(int component, int row) const { return m_rows[std::size_t(component)][std::size_t(row)]; }

private:
    std::array<std::vector<std::uint8_t>, 3> m_samples;
    std::array<std::vector<std::uint8_t*>, 3> m_rows;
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
    const long lastRead = (long(decoder.height()) + lumaRows - 1) / lumaRows - 1;
    const int h = decoder.header().hSampling[0];
    const int v = decoder.header().vSampling[0];
    const int chromaWidth = decoder.componentWidth(1);
    const int chromaHeight = decoder.componentHeight(1);
    constexpr int kChromaRows = 8;

    // One iMCU row at a time. In 4:2:0 an output row reaches one chroma row up or down: the
    // first rows need the previous iMCU row's last chroma row, kept aside, and a carried last
    // row waits, with its luma, for the next iMCU row's first chroma row.
    PlaneRows planes(decoder);
    const std::size_t chromaBytes = std::size_t(decoder.planeWidth(1));
    std::array<std::vector<std::uint8_t>, 3> previous{std::vector<std::uint8_t>(), std::vector<std::uint8_t>(chromaBytes),
                                                      std::vector<std::uint8_t>(chromaBytes)};
    std::vector<std::uint8_t> waitingLuma;
    int waiting = -1;
    std::vector<std::uint8_t> cb(2 * chromaBytes), cr(2 * chromaBytes);

    long read = 0;
    const auto chromaRow = [&](int c, int r) -> const std::uint8_t* {
        r = std::clamp(r, 0, chromaHeight - 1);
        const int first = int(read) * kChromaRows;
        return r < first ? previous[std::size_t(c)].data() : planes.row(c, r - first);
    };
    const auto emit = [&](int y, const std::uint8_t* luma) {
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

    for (; read <= lastRead; ++read) {
        if (settled())
            return false;
        if (!decoder.readPlanes(planes.target()))
            break;
        const int first = int(read) * lumaRows;
        if (waiting >= 0) {
            emit(waiting, waitingLuma.data());
            waiting = -1;
        }
        const int end = std::min(first + lumaRows, height);
        for (int y = first + (layer - layerOfRow(first) + kLayerCount) % kLayerCount; y < end; y += kLayerCount) {
            const std::uint8_t* luma = planes.row(0, y - first);
            if (v == 2 && y == first + lumaRows - 1 && read < lastRead) {
                waitingLuma.assign(luma, luma + width);
                waiting = y;
            } else {
                emit(y, luma);
            }
        }
        if (v == 2) {
            for (int c = 1; c < 3; ++c)
                std::copy_n(planes.row(c, kChromaRows - 1), chromaBytes, previous[std::size_t(c)].data());
        }
    }
    return true;
}

}  // namespace layers
