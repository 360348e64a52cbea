#pragma once

#include "LayerScanEncoder.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace layers {

/// Encodes a layer picture, most of whose rows are white, byte for byte the file
/// jpeg::Encoder makes of its RGB rows, but fed as 4:2:0 planes: a white row is Y 255 and the
/// chroma of two white rows Cb = Cr = 128, so only the carried rows are colour converted and
/// downsampled, once each, with libjpeg's own arithmetic and edge padding. Rows 2j and 2j + 1,
/// which make one chroma row, are never both carried.
class LayerRowEncoder {
public:
    /// Picture rows one write() group holds.
    static constexpr int kGroupRows = jpeg::Encoder::kPlaneRowsPerWrite;

    LayerRowEncoder(int width, int height, LayerScanEncoder::Coder coder = LayerScanEncoder::Coder::Own);

    /// The group of picture rows from `top` (a multiple of kGroupRows) on: rows[i] is picture
    /// row top + i, 3 * width bytes, or null for a white row. Holds kGroupRows rows, or those
    /// left down to the picture's bottom. Groups come in order. EJPEG; std::logic_error when a
    /// chroma row's two rows are both given.
    void write(int top, std::span<const std::uint8_t* const> rows);
    /// The bytes produced since the last call.
    std::vector<std::uint8_t> takeBytes() { return m_encoder.takeBytes(); }
    /// Finishes and hands over the rest of the file.
    std::vector<std::uint8_t> finish() { return m_encoder.finish(); }
    /// Whether libjpeg codes this file's scan.
    bool usesLibrary() const { return m_encoder.usesLibrary(); }

private:
    // A row made ready for the planes: its Y row and the chroma rows it makes with a white
    // neighbour and with itself (the bottom row of an odd height pairs with itself).
    struct ReadyRow {
        int y = -1;
        std::vector<std::uint8_t> luma;
        std::vector<std::uint8_t> cbWithWhite, crWithWhite, cbWithItself, crWithItself;
    };

    const ReadyRow& prepare(int y, const std::uint8_t* rgb);

    int m_width;
    int m_height;
    LayerScanEncoder m_encoder;
    std::vector<std::uint8_t> m_whiteLuma;    // 255
    std::vector<std::uint8_t> m_whiteChroma;  // 128
    // The rows of the group being written that are not white: one of each pair at most.
    std::vector<ReadyRow> m_ready;
    std::size_t m_readyCount = 0;
    // Scratch for one row: full-width Cb, Cr and the chroma pair sums.
    std::vector<std::uint8_t> m_cb, m_cr;
    std::vector<std::uint16_t> m_cbSums, m_crSums;
};

}  // namespace layers
