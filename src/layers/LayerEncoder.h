#pragma once

#include <layers/codec/LayerRowEncoder.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace layers {

/// Encodes one layer file straight from the photograph's RGB rows: the rows y with
/// layerOfRow(y) == layer are the photograph's, every other row is white. The file is the one
/// libjpeg makes of the whole layer picture, byte for byte; only the carried rows are colour
/// converted and downsampled (two neighbouring rows never belong to the same layer).
class LayerEncoder {
public:
    LayerEncoder(int layer, int width, int height);

    /// Rows first .. first + count - 1 of the photograph, `rowBytes` apart from `pixels` on.
    /// Rows come in order, a multiple of 16 at a time except for the last call, which reaches
    /// the picture's bottom.
    void write(int first, int count, const std::uint8_t* pixels, std::size_t rowBytes);
    /// The bytes produced since the last call.
    std::vector<std::uint8_t> takeBytes() { return m_encoder.takeBytes(); }
    /// Finishes and hands over the rest of the file.
    std::vector<std::uint8_t> finish() { return m_encoder.finish(); }

private:
    static constexpr int kRows = LayerRowEncoder::kGroupRows;

    int m_layer;
    int m_height;
    LayerRowEncoder m_encoder;
};

}  // namespace layers
