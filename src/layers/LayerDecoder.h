#pragma once

#include <jpeg/PlaneDecode.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace layers {

/// Set to anything but "0", merge decodes every layer with libjpeg's plain decoder and split
/// has libjpeg encode every layer from its RGB rows, for diagnosis; read at each merge and each
/// layer file split writes.
inline constexpr const char* kPlainLibjpegVariable = "INTERLAYER_PLAIN_LIBJPEG";
/// Whether kPlainLibjpegVariable is set so.
bool plainLibjpegForced();

/// Whether merge may use decodeCarriedRows(): not when kPlainLibjpegVariable says so, nor when
/// ownDecodingAgreesWithLibjpeg() failed, which is asked once per run (and said once on stderr).
bool ownDecodingEnabled();

/// Whether the installed libjpeg-turbo gives, on a small layer of its own making, the
/// coefficients HuffmanScan reads and the rows decodeCarriedRows() writes for every layer,
/// with the own decoding taking the whole of it.
bool ownDecodingAgreesWithLibjpeg();

/// Decodes a layer file that jpeg::decodesByPlanes() takes into the rows it carries: rows[y] for
/// y < rows.size(), y < the file's height and layerOfRow(y) == layer receive the RGB pixels
/// libjpeg's full decode would give; the other rows are not touched (jpeg::decodeRowsByPlanes).
///
/// `settled` is asked between rows of blocks; when it says true, decoding stops and false is
/// returned. Otherwise the decoder is left at the end of its data, ready for finish(). EJPEG.
bool decodeCarriedRows(jpeg::Decoder& decoder, int layer, const std::vector<std::uint8_t*>& rows,
                       const std::function<bool()>& settled);

}  // namespace layers
