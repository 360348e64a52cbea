#pragma once

#include <imaging/JpegCodec.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace layers {

/// Set to anything but "0", merge decodes every layer with libjpeg's plain decoder, for
/// diagnosis; read at each merge.
inline constexpr const char* kPlainLibjpegVariable = "INTERLAYER_PLAIN_LIBJPEG";

/// Whether merge may use decodeCarriedRows(): not when kPlainLibjpegVariable says so, nor when
/// ownDecodingAgreesWithLibjpeg() failed, which is asked once per run (and said once on stderr).
bool ownDecodingEnabled();

/// Whether the installed libjpeg-turbo gives, on a small layer of its own making, the
/// coefficients HuffmanScan reads and the rows decodeCarriedRows() writes for every layer,
/// with the own decoding taking the whole of it.
bool ownDecodingAgreesWithLibjpeg();

/// Whether decodeCarriedRows() can take a layer file: a single-scan YCbCr file exactly
/// `width` pixels wide whose chroma is sampled 1x1 against luma sampled 1x1 (4:4:4), 2x1 (4:2:2)
/// or 2x2 (4:2:0) and that is more than 4 pixels wide. Every other file (progressive ones, whose
/// block smoothing needs the whole picture, grayscale, CMYK, other samplings) goes the way of
/// full RGB rows.
bool decodesByPlanes(const jpeg::Header& header, int width);

/// Decodes the layer into the rows it carries: rows[y] for y < rows.size(), y < the file's
/// height and layerOfRow(y) == layer receive the RGB pixels libjpeg's full decode would give
/// (fancy upsampling, accurate integer IDCT). The other rows are not touched, and only the rows
/// written are upsampled and colour converted. A plain single-scan file's data is read by
/// jpeg::HuffmanScan and only the blocks holding needed rows are transformed; at anything
/// unusual libjpeg decodes the layer again from its start.
///
/// `settled` is asked between rows of blocks; when it says true, decoding stops and false is
/// returned. Otherwise the decoder is left at the end of its data, ready for finish(). EJPEG.
bool decodeCarriedRows(jpeg::Decoder& decoder, int layer, const std::vector<std::uint8_t*>& rows,
                       const std::function<bool()>& settled);

}  // namespace layers
