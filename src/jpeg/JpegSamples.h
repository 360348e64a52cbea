#pragma once

#include <cstdint>

/// libjpeg-turbo's own sample arithmetic, for callers that hand libjpeg component planes or take
/// them from it. Each function gives exactly the library's results (its integer tables and
/// rounding, which its SIMD versions reproduce), so a file or picture made through these is the
/// same, byte for byte, as one made through libjpeg's full pipeline.
namespace jpeg {

/// jccolor.c rgb_ycc_convert: `width` RGB pixels to Y, Cb and Cr samples.
///   (255, 255, 255) => Y 255, Cb 128, Cr 128
void rgbToYCbCr(const std::uint8_t* rgb, int width, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr);

/// jdcolor.c ycc_rgb_convert: `width` pixels from Y, Cb and Cr samples to RGB.
void yCbCrToRgb(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width, std::uint8_t* rgb);

/// The two rows of a chroma plane one 4:2:0 chroma row is made of, summed in horizontal
/// pairs: sums[x] = a[2x] + a[2x + 1]. jcsample.c h2v2_downsample adds the second row's pair
/// and its alternating bias 1, 2, 1, 2, ... and divides by four; see downsampleH2V2.
///   `row` must hold 2 * count samples, padded on the right as expand_right_edge pads.
void pairSums(const std::uint8_t* row, int count, std::uint16_t* sums);
/// jcsample.c h2v2_downsample of two rows given as pairSums: (upper + lower + bias) >> 2.
void downsampleH2V2(const std::uint16_t* upper, const std::uint16_t* lower, int count, std::uint8_t* out);
/// The same with the lower row's pair sums all equal to `lower` (a flat row: 256 for white chroma).
void downsampleH2V2(const std::uint16_t* upper, unsigned lower, int count, std::uint8_t* out);

/// jdsample.c h2v2_fancy_upsample for one output row: `nearer` is the chroma row the output row
/// lies in, `further` the one above (even output rows) or below (odd ones), both `width`
/// samples (width > 2); writes 2 * width samples.
void upsampleH2V2Fancy(const std::uint8_t* nearer, const std::uint8_t* further, int width, std::uint8_t* out);
/// jdsample.c h2v1_fancy_upsample for one row of `width` samples (width > 2); writes 2 * width.
void upsampleH2V1Fancy(const std::uint8_t* in, int width, std::uint8_t* out);

}  // namespace jpeg
