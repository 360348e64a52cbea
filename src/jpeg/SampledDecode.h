#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jpeg {

/// The pixels a nearest-neighbour shrink of the full decode to width x height would take, without
/// decoding the whole picture: result row i is source row (2i + 1) * H / (2 * height), column j
/// source column (2j + 1) * W / (2 * width), each exactly as libjpeg's full decode gives it
/// (accurate integer IDCT, fancy upsampling, its colour conversion). RGB triples, rows packed.
///
/// The whole scan is read (by HuffmanScan, so every fault libjpeg would meet is noticed), but only
/// the rows of blocks holding sampled rows are transformed, and only the sampled rows upsampled and
/// converted. Taken only for a plain single-scan YCbCr file, 4:4:4, 4:2:2 or 4:2:0, whose data
/// holds nothing unusual; nullopt for anything else, a fault included (the memory guard's too),
/// and the caller decodes in full, which raises it.
std::optional<std::vector<std::uint8_t>> decodeSampled(std::span<const std::uint8_t> bytes, int width, int height);

}  // namespace jpeg
