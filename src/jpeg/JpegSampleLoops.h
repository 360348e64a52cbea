#pragma once

#include <cstdint>

// JpegSamples.h's loops, written to vectorise: JpegSamples.cpp builds them for x86-64's
// baseline and JpegSamplesAvx2.cpp for AVX2, where they take eight or more samples at a time.
// Everything here has internal linkage, so each file keeps its own build of them.
namespace jpeg {
namespace {

// jccolor.c and jdcolor.c: 16-bit fixed point, FIX(x) rounded to nearest.
constexpr int kScaleBits = 16;
constexpr std::int32_t kOneHalf = std::int32_t(1) << (kScaleBits - 1);
constexpr std::int32_t fix(double x) { return std::int32_t(x * (1L << kScaleBits) + 0.5); }
constexpr std::int32_t kCbCrOffset = std::int32_t(128) << kScaleBits;

// The library's tables are these products, one per sample value, so the sums are the same.
constexpr std::int32_t kRY = fix(0.29900), kGY = fix(0.58700), kBY = fix(0.11400);
constexpr std::int32_t kRCb = -fix(0.16874), kGCb = -fix(0.33126), kBCb = fix(0.50000);
constexpr std::int32_t kRCr = fix(0.50000), kGCr = -fix(0.41869), kBCr = -fix(0.08131);

// jdcolor.c build_ycc_rgb_table's entries, computed rather than looked up so that the loops
// vectorise; >> of a negative value is arithmetic, as the library's RIGHT_SHIFT is.
constexpr std::int32_t kCrR = fix(1.40200), kCbB = fix(1.77200), kCrG = -fix(0.71414), kCbG = -fix(0.34414);

// jdcolor.c's range_limit: clamps to 0..255.
inline std::uint8_t clampSample(int value) { return std::uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

inline void rgbToYCbCrLoop(const std::uint8_t* rgb, int width, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr)
{
    // Inputs of 0..255 give outputs of 0..255 (Cb and Cr round by 0.5 - epsilon for that), so
    // nothing is clamped, as in the library.
    for (int x = 0; x < width; ++x) {
        const std::int32_t r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
        y[x] = std::uint8_t((kRY * r + kGY * g + kBY * b + kOneHalf) >> kScaleBits);
        cb[x] = std::uint8_t((kRCb * r + kGCb * g + kBCb * b + kCbCrOffset + kOneHalf - 1) >> kScaleBits);
        cr[x] = std::uint8_t((kRCr * r + kGCr * g + kBCr * b + kCbCrOffset + kOneHalf - 1) >> kScaleBits);
    }
}

inline void yCbCrToRgbLoop(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width, std::uint8_t* rgb)
{
    for (int x = 0; x < width; ++x) {
        const std::int32_t luma = y[x];
        const std::int32_t blue = cb[x] - 128, red = cr[x] - 128;
        rgb[3 * x] = clampSample(luma + ((kCrR * red + kOneHalf) >> kScaleBits));
        rgb[3 * x + 1] = clampSample(luma + ((kCbG * blue + kOneHalf + kCrG * red) >> kScaleBits));
        rgb[3 * x + 2] = clampSample(luma + ((kCbB * blue + kOneHalf) >> kScaleBits));
    }
}

inline void pairSumsLoop(const std::uint8_t* row, int count, std::uint16_t* sums)
{
    for (int x = 0; x < count; ++x)
        sums[x] = std::uint16_t(row[2 * x] + row[2 * x + 1]);
}

inline void downsampleH2V2Loop(const std::uint16_t* upper, const std::uint16_t* lower, int count, std::uint8_t* out)
{
    // The bias alternates 1, 2, 1, 2, ... from the left, whatever the row.
    for (int x = 0; x < count; ++x)
        out[x] = std::uint8_t((upper[x] + lower[x] + 1 + (x & 1)) >> 2);
}

inline void downsampleH2V2Loop(const std::uint16_t* upper, unsigned lower, int count, std::uint8_t* out)
{
    for (int x = 0; x < count; ++x)
        out[x] = std::uint8_t((upper[x] + lower + 1 + (x & 1)) >> 2);
}

inline void upsampleH2V2FancyLoop(const std::uint8_t* nearer, const std::uint8_t* further, int width, std::uint8_t* out)
{
    // Vertically 3/4 nearer + 1/4 further, then the same across: 9/16, 3/16, 3/16, 1/16, with
    // the rounding constants 8 and 7 alternating; the outer columns lean on themselves.
    const auto sum = [&](int x) { return nearer[x] * 3 + further[x]; };
    out[0] = std::uint8_t((sum(0) * 4 + 8) >> 4);
    out[1] = std::uint8_t((sum(0) * 3 + sum(1) + 7) >> 4);
    for (int x = 1; x < width - 1; ++x) {
        const int middle = sum(x) * 3;
        out[2 * x] = std::uint8_t((middle + sum(x - 1) + 8) >> 4);
        out[2 * x + 1] = std::uint8_t((middle + sum(x + 1) + 7) >> 4);
    }
    out[2 * width - 2] = std::uint8_t((sum(width - 1) * 3 + sum(width - 2) + 8) >> 4);
    out[2 * width - 1] = std::uint8_t((sum(width - 1) * 4 + 7) >> 4);
}

inline void upsampleH2V1FancyLoop(const std::uint8_t* in, int width, std::uint8_t* out)
{
    out[0] = in[0];
    out[1] = std::uint8_t((in[0] * 3 + in[1] + 2) >> 2);
    for (int x = 1; x < width - 1; ++x) {
        const int middle = in[x] * 3;
        out[2 * x] = std::uint8_t((middle + in[x - 1] + 1) >> 2);
        out[2 * x + 1] = std::uint8_t((middle + in[x + 1] + 2) >> 2);
    }
    out[2 * width - 2] = std::uint8_t((in[width - 1] * 3 + in[width - 2] + 1) >> 2);
    out[2 * width - 1] = in[width - 1];
}

}  // namespace
}  // namespace jpeg
