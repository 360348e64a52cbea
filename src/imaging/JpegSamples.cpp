#include "JpegSamples.h"

#include <array>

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

struct YccRgbTables {
    std::array<int, 256> crR{}, cbB{};
    std::array<std::int32_t, 256> crG{}, cbG{};
};

// jdcolor.c build_ycc_rgb_table; >> on a negative value is arithmetic, as RIGHT_SHIFT is.
constexpr YccRgbTables makeYccRgbTables()
{
    YccRgbTables t;
    for (int i = 0; i < 256; ++i) {
        const std::int32_t x = i - 128;
        t.crR[i] = int((fix(1.40200) * x + kOneHalf) >> kScaleBits);
        t.cbB[i] = int((fix(1.77200) * x + kOneHalf) >> kScaleBits);
        t.crG[i] = -fix(0.71414) * x;
        t.cbG[i] = -fix(0.34414) * x + kOneHalf;
    }
    return t;
}

constexpr YccRgbTables kYccRgb = makeYccRgbTables();

// jdcolor.c's range_limit: clamps to 0..255.
inline std::uint8_t clampSample(int value) { return std::uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

}  // namespace

void rgbToYCbCr(const std::uint8_t* rgb, int width, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr)
{
    // Inputs of 0..255 give outputs of 0..255 (Cb and Cr round by 0.5 - epsilon for that), so
    // nothing is clamped, as in the library.
    for (int x = 0; x < width; ++x, rgb += 3) {
        const std::int32_t r = rgb[0], g = rgb[1], b = rgb[2];
        y[x] = std::uint8_t((kRY * r + kGY * g + kBY * b + kOneHalf) >> kScaleBits);
        cb[x] = std::uint8_t((kRCb * r + kGCb * g + kBCb * b + kCbCrOffset + kOneHalf - 1) >> kScaleBits);
        cr[x] = std::uint8_t((kRCr * r + kGCr * g + kBCr * b + kCbCrOffset + kOneHalf - 1) >> kScaleBits);
    }
}

void yCbCrToRgb(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width, std::uint8_t* rgb)
{
    for (int x = 0; x < width; ++x, rgb += 3) {
        const int luma = y[x];
        const int blue = cb[x], red = cr[x];
        rgb[0] = clampSample(luma + kYccRgb.crR[red]);
        rgb[1] = clampSample(luma + int((kYccRgb.cbG[blue] + kYccRgb.crG[red]) >> kScaleBits));
        rgb[2] = clampSample(luma + kYccRgb.cbB[blue]);
    }
}

void pairSums(const std::uint8_t* row, int count, std::uint16_t* sums)
{
    for (int x = 0; x < count; ++x)
        sums[x] = std::uint16_t(row[2 * x] + row[2 * x + 1]);
}

void downsampleH2V2(const std::uint16_t* upper, const std::uint16_t* lower, int count, std::uint8_t* out)
{
    // The bias alternates 1, 2, 1, 2, ... from the left, whatever the row.
    for (int x = 0; x < count; ++x)
        out[x] = std::uint8_t((upper[x] + lower[x] + 1 + (x & 1)) >> 2);
}

void downsampleH2V2(const std::uint16_t* upper, unsigned lower, int count, std::uint8_t* out)
{
    for (int x = 0; x < count; ++x)
        out[x] = std::uint8_t((upper[x] + lower + 1 + (x & 1)) >> 2);
}

void upsampleH2V2Fancy(const std::uint8_t* nearer, const std::uint8_t* further, int width, std::uint8_t* out)
{
    // Vertically 3/4 nearer + 1/4 further, then the same across: 9/16, 3/16, 3/16, 1/16, with
    // the rounding constants 8 and 7 alternating; the outer columns lean on themselves.
    int thisSum = nearer[0] * 3 + further[0];
    int nextSum = nearer[1] * 3 + further[1];
    *out++ = std::uint8_t((thisSum * 4 + 8) >> 4);
    *out++ = std::uint8_t((thisSum * 3 + nextSum + 7) >> 4);
    int lastSum = thisSum;
    thisSum = nextSum;
    for (int x = 2; x < width; ++x) {
        nextSum = nearer[x] * 3 + further[x];
        *out++ = std::uint8_t((thisSum * 3 + lastSum + 8) >> 4);
        *out++ = std::uint8_t((thisSum * 3 + nextSum + 7) >> 4);
        lastSum = thisSum;
        thisSum = nextSum;
    }
    *out++ = std::uint8_t((thisSum * 3 + lastSum + 8) >> 4);
    *out = std::uint8_t((thisSum * 4 + 7) >> 4);
}

void upsampleH2V1Fancy(const std::uint8_t* in, int width, std::uint8_t* out)
{
    *out++ = in[0];
    *out++ = std::uint8_t((in[0] * 3 + in[1] + 2) >> 2);
    for (int x = 1; x < width - 1; ++x) {
        const int value = in[x] * 3;
        *out++ = std::uint8_t((value + in[x - 1] + 1) >> 2);
        *out++ = std::uint8_t((value + in[x + 1] + 2) >> 2);
    }
    *out++ = std::uint8_t((in[width - 1] * 3 + in[width - 2] + 1) >> 2);
    *out = in[width - 1];
}

}  // namespace jpeg
