#pragma once

#include "JpegCodec.h"

#include <cstdint>
#include <functional>
#include <span>

/// Decoding only the rows of a picture a caller wants, through libjpeg's component planes, so
/// that only those rows are upsampled and colour converted. The caller deals in whole RGB rows;
/// the planes and the chroma rows an output row reaches stay here.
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

}  // namespace jpeg
