#include "LayerRowEncoder.h"

#include <jpeg/JpegSamples.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace layers {

namespace {

// A white pixel's chroma, and what a pair of them sums to in h2v2 downsampling.
constexpr std::uint8_t kWhiteChroma = 128;
constexpr unsigned kWhiteChromaPair = 2 * kWhiteChroma;

// jcsample.c expand_right_edge: the samples beyond the picture repeat its last one.
void padRight(std::vector<std::uint8_t>& row, int width)
{
    std::fill(row.begin() + width, row.end(), row[std::size_t(width) - 1]);
}

}  // namespace

LayerRowEncoder::LayerRowEncoder(int width, int height, LayerScanEncoder::Coder coder)
    : m_width(width), m_height(height), m_encoder(width, height, coder)
{
    const std::size_t lumaWidth = std::size_t(m_encoder.lumaPlaneWidth());
    const std::size_t chromaWidth = std::size_t(m_encoder.chromaPlaneWidth());
    m_whiteLuma.assign(lumaWidth, 255);
    m_whiteChroma.assign(chromaWidth, kWhiteChroma);
    // Room for a row is made when a group first needs it: a layer's groups need two.
    m_ready.resize(kGroupRows / 2);
    // The chroma planes are downsampled from 2 * chromaWidth columns, at least the luma width.
    m_cb.resize(2 * chromaWidth);
    m_cr.resize(2 * chromaWidth);
    m_cbSums.resize(chromaWidth);
    m_crSums.resize(chromaWidth);
}

const LayerRowEncoder::ReadyRow& LayerRowEncoder::prepare(int y, const std::uint8_t* rgb)
{
    for (std::size_t i = 0; i < m_readyCount; ++i) {
        if (m_ready[i].y == y)
            return m_ready[i];
    }
    ReadyRow& row = m_ready[m_readyCount++];
    row.y = y;
    const std::size_t chromaWidth = m_whiteChroma.size();
    if (row.luma.empty()) {
        row.luma.resize(m_whiteLuma.size());
        row.cbWithWhite.resize(chromaWidth);
        row.crWithWhite.resize(chromaWidth);
    }
    jpeg::rgbToYCbCr(rgb, m_width, row.luma.data(), m_cb.data(), m_cr.data());
    padRight(row.luma, m_width);
    padRight(m_cb, m_width);
    padRight(m_cr, m_width);
    const int count = int(chromaWidth);
    jpeg::pairSums(m_cb.data(), count, m_cbSums.data());
    jpeg::pairSums(m_cr.data(), count, m_crSums.data());
    jpeg::downsampleH2V2(m_cbSums.data(), kWhiteChromaPair, count, row.cbWithWhite.data());
    jpeg::downsampleH2V2(m_crSums.data(), kWhiteChromaPair, count, row.crWithWhite.data());
    // jcprepct.c pads an odd height by repeating the last row, which then pairs with itself.
    if (y == m_height - 1 && m_height % 2 == 1) {
        row.cbWithItself.resize(chromaWidth);
        row.crWithItself.resize(chromaWidth);
        jpeg::downsampleH2V2(m_cbSums.data(), m_cbSums.data(), count, row.cbWithItself.data());
        jpeg::downsampleH2V2(m_crSums.data(), m_crSums.data(), count, row.crWithItself.data());
    }
    return row;
}

void LayerRowEncoder::write(int top, std::span<const std::uint8_t* const> rows)
{
    const int last = m_height - 1;
    if (top % kGroupRows != 0 || top > last || rows.size() != std::size_t(std::min(kGroupRows, m_height - top)))
        throw std::logic_error("rows must come in whole 16-row groups");
    const auto rgbRow = [&](int y) { return rows[std::size_t(y - top)]; };

    std::array<const std::uint8_t*, kGroupRows> luma;
    std::array<const std::uint8_t*, kGroupRows / 2> cb, cr;
    m_readyCount = 0;
    // Rows below the picture repeat its last row (jcprepct.c expand_bottom_edge).
    for (int i = 0; i < kGroupRows; ++i) {
        const int y = std::min(top + i, last);
        luma[i] = rgbRow(y) ? prepare(y, rgbRow(y)).luma.data() : m_whiteLuma.data();
    }
    for (int j = 0; j < kGroupRows / 2; ++j) {
        const int upper = top + 2 * j;
        const int lower = upper + 1;
        if (upper > last) {
            // Chroma rows below the picture repeat the last one made.
            cb[j] = cb[j - 1];
            cr[j] = cr[j - 1];
        } else if (lower > last) {
            const bool given = rgbRow(upper) != nullptr;
            cb[j] = given ? prepare(upper, rgbRow(upper)).cbWithItself.data() : m_whiteChroma.data();
            cr[j] = given ? prepare(upper, rgbRow(upper)).crWithItself.data() : m_whiteChroma.data();
        } else if (rgbRow(upper) || rgbRow(lower)) {
            if (rgbRow(upper) && rgbRow(lower))
                throw std::logic_error("one chroma row's two rows are both given");
            const int y = rgbRow(upper) ? upper : lower;
            const ReadyRow& row = prepare(y, rgbRow(y));
            cb[j] = row.cbWithWhite.data();
            cr[j] = row.crWithWhite.data();
        } else {
            cb[j] = m_whiteChroma.data();
            cr[j] = m_whiteChroma.data();
        }
    }
    m_encoder.writePlanes({luma.data(), cb.data(), cr.data()});
}

}  // namespace layers
