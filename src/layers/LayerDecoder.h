#pragma once

#include <imaging/JpegCodec.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace layers {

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
