#include "LayerEncoder.h"

#include "LayerSet.h"

#include <imaging/JpegSamples.h>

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

LayerEncoder::LayerEncoder(int layer, int width, int height)
    : m_layer(layer), m_width(width), m_height(height), m_encoder(width, height, jpeg::EncoderInput::Planes420)
{
    const std::size_t lumaWidth = std::size_t(m_encoder.lumaPlaneWidth());
    const std::size_t chromaWidth = std::size_t(m_encoder.chromaPlaneWidth());
    m_whiteLuma.assign(lumaWidth, 255);
    m_whiteChroma.assign(chromaWidth, kWhiteChroma);
    m_carried.resize(2);
    for (CarriedRow& row : m_carried) {
        row.luma.resize(lumaWidth);
        row.cbWithWhite.resize(chromaWidth);
        row.crWithWhite.resize(chromaWidth);
    }
    // The chroma planes are downsampled from 2 * chromaWidth columns, at least the luma width.
    m_cb.resize(2 * chromaWidth);
    m_cr.resize(2 * chromaWidth);
    m_cbSums.resize(chromaWidth);
    m_crSums.resize(chromaWidth);
}

bool LayerEncoder::carries(int y) const { return layerOfRow(y) == m_layer; }

const LayerEncoder::CarriedRow& LayerEncoder::prepare(int y, const std::uint8_t* rgb)
{
    for (const CarriedRow& row : m_carried) {
        if (row.y == y)
            return row;
    }
    CarriedRow& row = m_carried[0].y < 0 ? m_carried[0] : m_carried[1];
    row.y = y;
    jpeg::rgbToYCbCr(rgb, m_width, row.luma.data(), m_cb.data(), m_cr.data());
    padRight(row.luma, m_width);
    padRight(m_cb, m_width);
    padRight(m_cr, m_width);
    const int chromaWidth = int(m_cbSums.size());
    jpeg::pairSums(m_cb.data(), chromaWidth, m_cbSums.data());
    jpeg::pairSums(m_cr.data(), chromaWidth, m_crSums.data());
    jpeg::downsampleH2V2(m_cbSums.data(), kWhiteChromaPair, chromaWidth, row.cbWithWhite.data());
    jpeg::downsampleH2V2(m_crSums.data(), kWhiteChromaPair, chromaWidth, row.crWithWhite.data());
    // jcprepct.c pads an odd height by repeating the last row, which then pairs with itself.
    if (y == m_height - 1 && m_height % 2 == 1) {
        row.cbWithItself.resize(std::size_t(chromaWidth));
        row.crWithItself.resize(std::size_t(chromaWidth));
        jpeg::downsampleH2V2(m_cbSums.data(), m_cbSums.data(), chromaWidth, row.cbWithItself.data());
        jpeg::downsampleH2V2(m_crSums.data(), m_crSums.data(), chromaWidth, row.crWithItself.data());
    }
    return row;
}

void LayerEncoder::write(int first, int count, const std::uint8_t* pixels, std::size_t rowBytes)
{
    if (first % kRows != 0 || (count % kRows != 0 && first + count < m_height))
        throw std::logic_error("layer rows must come in whole 16-row groups");
    const int last = m_height - 1;
    const auto rgbRow = [&](int y) { return pixels + std::size_t(y - first) * rowBytes; };

    std::array<const std::uint8_t*, kRows> luma;
    std::array<const std::uint8_t*, kRows / 2> cb, cr;
    for (int top = first; top < first + count && top <= last; top += kRows) {
        for (CarriedRow& row : m_carried)
            row.y = -1;
        // Rows below the picture repeat its last row (jcprepct.c expand_bottom_edge).
        for (int i = 0; i < kRows; ++i) {
            const int y = std::min(top + i, last);
            luma[i] = carries(y) ? prepare(y, rgbRow(y)).luma.data() : m_whiteLuma.data();
        }
        for (int j = 0; j < kRows / 2; ++j) {
            const int upper = top + 2 * j;
            const int lower = upper + 1;
            if (upper > last) {
                // Chroma rows below the picture repeat the last one made.
                cb[j] = cb[j - 1];
                cr[j] = cr[j - 1];
            } else if (lower > last) {
                const bool carried = carries(upper);
                cb[j] = carried ? prepare(upper, rgbRow(upper)).cbWithItself.data() : m_whiteChroma.data();
                cr[j] = carried ? prepare(upper, rgbRow(upper)).crWithItself.data() : m_whiteChroma.data();
            } else if (carries(upper) || carries(lower)) {
                // Two neighbouring rows never belong to the same layer: the other one is white.
                const int y = carries(upper) ? upper : lower;
                const CarriedRow& row = prepare(y, rgbRow(y));
                cb[j] = row.cbWithWhite.data();
                cr[j] = row.crWithWhite.data();
            } else {
                cb[j] = m_whiteChroma.data();
                cr[j] = m_whiteChroma.data();
            }
        }
        m_encoder.writePlanes({luma.data(), cb.data(), cr.data()});
    }
}

}  // namespace layers
