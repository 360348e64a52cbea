#pragma once

#include <jpeg/JpegCodec.h>
#include <layers/codec/LayerRowEncoder.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace layers {

/// Encodes one layer file straight from the photograph's RGB rows: the rows y with
/// layerOfRow(y) == layer are the photograph's, every other row is white. The file is the one
/// libjpeg makes of the whole layer picture, byte for byte. Our own encoding converts and
/// downsamples only the carried rows (two neighbouring rows never belong to the same layer)
/// and codes the scan itself; where ownEncodingEnabled() says no, libjpeg is given the whole
/// layer picture's RGB rows.
class LayerEncoder {
public:
    LayerEncoder(int layer, int width, int height);
    ~LayerEncoder();
    LayerEncoder(const LayerEncoder&) = delete;
    LayerEncoder& operator=(const LayerEncoder&) = delete;

    /// Rows first .. first + count - 1 of the photograph, `rowBytes` apart from `pixels` on.
    /// Rows come in order, a multiple of 16 at a time except for the last call, which reaches
    /// the picture's bottom.
    void write(int first, int count, const std::uint8_t* pixels, std::size_t rowBytes);
    /// The bytes produced since the last call.
    std::vector<std::uint8_t> takeBytes();
    /// Finishes and hands over the rest of the file.
    std::vector<std::uint8_t> finish();
    /// Whether libjpeg does all of this file: from RGB rows, or codes the scan of our planes.
    bool usesLibrary() const { return m_library != nullptr || m_own->usesLibrary(); }

private:
    static constexpr int kRows = LayerRowEncoder::kGroupRows;

    int m_layer;
    int m_height;
    std::optional<LayerRowEncoder> m_own;
    std::unique_ptr<jpeg::Encoder> m_library;  // fed the whole layer picture
    std::vector<std::uint8_t> m_whiteRow;
};

/// Whether our own layer encoding (colour conversion, h2v2 downsampling, edge padding and scan
/// coder) writes, for sample layers two and a half chunks of MCUs wide with carried and white
/// rows, grey and colour, the bytes libjpeg writes from their RGB rows. EJPEG of libjpeg is a
/// disagreement.
bool ownEncodingAgreesWithLibjpeg();

/// Whether split encodes layers its own way: not under INTERLAYER_PLAIN_LIBJPEG=1, nor where
/// ownEncodingAgreesWithLibjpeg(), asked once per run, said no (which is said once on stderr).
bool ownEncodingEnabled();

/// For tests: while it lives, the self-check is made afresh at its next use, with `alter`
/// applied to each sample file libjpeg wrote, as a libjpeg that writes other bytes would.
class EncodingCheckSeam {
public:
    explicit EncodingCheckSeam(std::function<void(std::vector<std::uint8_t>&)> alter);
    ~EncodingCheckSeam();
    EncodingCheckSeam(const EncodingCheckSeam&) = delete;
    EncodingCheckSeam& operator=(const EncodingCheckSeam&) = delete;
};

}  // namespace layers
