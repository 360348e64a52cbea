#pragma once

#include <imaging/JpegCodec.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace layers {

/// Encodes one layer file straight from the photograph's RGB rows: the rows y with
/// layerOfRow(y) == layer are the photograph's, every other row is white.
///
/// The file is the one libjpeg makes of the whole layer picture, byte for byte, but the encoder
/// is fed 4:2:0 planes: a white row is Y 255 and a chroma row made of two white rows is Cb = Cr
/// = 128, so only the rows the layer carries are colour converted and downsampled, once each,
/// with libjpeg's own arithmetic and edge padding.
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
    static constexpr int kRows = jpeg::Encoder::kPlaneRowsPerWrite;
    // A carried row made ready for the planes: its Y row and the chroma rows it makes with a
    // white neighbour and with itself (the bottom row of an odd height pairs with itself).
    struct CarriedRow {
        int y = -1;
        std::vector<std::uint8_t> luma;
        std::vector<std::uint8_t> cbWithWhite, crWithWhite, cbWithItself, crWithItself;
    };

    const CarriedRow& prepare(int y, const std::uint8_t* rgb);
    bool carries(int y) const;

    int m_layer;
    int m_width;
    int m_height;
    jpeg::Encoder m_encoder;
    std::vector<std::uint8_t> m_whiteLuma;    // 255
    std::vector<std::uint8_t> m_whiteChroma;  // 128
    // At most two rows of the same layer lie in one 16-row write.
    std::vector<CarriedRow> m_carried;
    // Scratch for one carried row: full-width Y, Cb, Cr and the chroma pair sums.
    std::vector<std::uint8_t> m_cb, m_cr;
    std::vector<std::uint16_t> m_cbSums, m_crSums;
};

}  // namespace layers
