#include "LayerEncoder.h"

#include "LayerSet.h"

#include <algorithm>
#include <stdexcept>

namespace layers {

LayerEncoder::LayerEncoder(int layer, int width, int height)
    : m_layer(layer), m_height(height), m_encoder(width, height)
{
}

void LayerEncoder::write(int first, int count, const std::uint8_t* pixels, std::size_t rowBytes)
{
    if (first % kRows != 0 || (count % kRows != 0 && first + count < m_height))
        throw std::logic_error("layer rows must come in whole 16-row groups");
    std::array<const std::uint8_t*, kRows> rows;
    for (int top = first; top < first + count && top < m_height; top += kRows) {
        const int group = std::min(kRows, m_height - top);
        for (int i = 0; i < group; ++i) {
            const int y = top + i;
            rows[std::size_t(i)] = layerOfRow(y) == m_layer ? pixels + std::size_t(y - first) * rowBytes : nullptr;
        }
        m_encoder.write(top, {rows.data(), std::size_t(group)});
    }
}

}  // namespace layers
