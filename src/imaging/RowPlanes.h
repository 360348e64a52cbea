#pragma once

#include "JpegCodec.h"
#include "PlaneEncoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

/// Coding a picture of which only some rows count, through libjpeg's component planes, so
/// that only those rows are converted and resampled. The caller deals in whole RGB rows; the
/// planes, the chroma rows an output row reaches and the padding libjpeg adds stay here.
namespace jpeg {

/// Whether decodeRowsByPlanes() can take a file: a YCbCr baseline file exactly `width` pixels
/// wide whose chroma is sampled 1x1 against luma sampled 1x1 (4:4:4), 2x1 (4:2:2) or 2x2
/// (4:2:0) and that is more than 4 pixels wide. Every other file (progressive ones, whose block
/// smoothing needs the whole picture, grayscale, CMYK, other samplings) wants full RGB rows.
bool decodesByPlanes(const Header& header, int width);

/// How decodeRowsByPlanes() ended.
enum class PlaneDecode {
    Own,      // HuffmanScan read the whole scan
    Library,  // libjpeg decoded the file from its start
    Stopped,  // `settled` said so
};

/// Decodes the rows a caller wants: rows[y] for y < the file's height, where rows[y] is not
/// null, receives the RGB pixels libjpeg's full decode would give (fancy upsampling, accurate
/// integer IDCT). No other row is upsampled or colour converted. A plain single-scan file's
/// data is read by HuffmanScan and only the blocks holding needed rows are transformed; at
/// anything unusual libjpeg decodes the file again from its start.
///
/// `settled` is asked between rows of blocks; when it says true, decoding stops. Otherwise the
/// decoder is left at the end of its data, ready for finish(). EJPEG.
PlaneDecode decodeRowsByPlanes(Decoder& decoder, std::span<std::uint8_t* const> rows,
                               const std::function<bool()>& settled);

/// Whether HuffmanScan reads from `file` every coefficient libjpeg's own entropy decoder reads.
/// EJPEG when libjpeg fails on it.
bool ownScanAgreesWithLibjpeg(std::span<const std::uint8_t> file);

/// Encodes a picture most of whose rows are white, byte for byte the file Encoder makes of its
/// RGB rows, but fed as 4:2:0 planes: a white row is Y 255 and the chroma of two white rows
/// Cb = Cr = 128, so only the other rows are colour converted and downsampled, once each, with
/// libjpeg's own arithmetic and edge padding. Rows 2j and 2j + 1, which make one chroma row,
/// are never both other than white.
class SparseRowEncoder {
public:
    /// Picture rows one write() group holds.
    static constexpr int kGroupRows = Encoder::kPlaneRowsPerWrite;

    SparseRowEncoder(int width, int height);

    /// The group of picture rows from `top` (a multiple of kGroupRows) on: rows[i] is picture
    /// row top + i, 3 * width bytes, or null for a white row. Holds kGroupRows rows, or those
    /// left down to the picture's bottom. Groups come in order. EJPEG; std::logic_error when a
    /// chroma row's two rows are both given.
    void write(int top, std::span<const std::uint8_t* const> rows);
    /// The bytes produced since the last call.
    std::vector<std::uint8_t> takeBytes() { return m_encoder.takeBytes(); }
    /// Finishes and hands over the rest of the file.
    std::vector<std::uint8_t> finish() { return m_encoder.finish(); }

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
    PlaneEncoder m_encoder;
    std::vector<std::uint8_t> m_whiteLuma;    // 255
    std::vector<std::uint8_t> m_whiteChroma;  // 128
    // The rows of the group being written that are not white: one of each pair at most.
    std::vector<ReadyRow> m_ready;
    std::size_t m_readyCount = 0;
    // Scratch for one row: full-width Cb, Cr and the chroma pair sums.
    std::vector<std::uint8_t> m_cb, m_cr;
    std::vector<std::uint16_t> m_cbSums, m_crSums;
};

}  // namespace jpeg
