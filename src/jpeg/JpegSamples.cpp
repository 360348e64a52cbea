/*
 * Each of JpegSamples.h's routines asks isa() on every call and runs the AVX2 build of its loop
 * when that reports Avx2, else the baseline build compiled here; both builds come from the same
 * JpegSampleLoops.h source, so callers need not know which one ran.
 */
#include "JpegSamples.h"

#include "Avx2.h"
#include "Isa.h"
#include "JpegSampleLoops.h"

namespace jpeg {

void rgbToYCbCr(const std::uint8_t* rgb, int width, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr)
{
    if (isa() == Isa::Avx2)
        avx2::rgbToYCbCr(rgb, width, y, cb, cr);
    else
        rgbToYCbCrLoop(rgb, width, y, cb, cr);
}

void yCbCrToRgb(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width, std::uint8_t* rgb)
{
    if (isa() == Isa::Avx2)
        avx2::yCbCrToRgb(y, cb, cr, width, rgb);
    else
        yCbCrToRgbLoop(y, cb, cr, width, rgb);
}

void pairSums(const std::uint8_t* row, int count, std::uint16_t* sums)
{
    if (isa() == Isa::Avx2)
        avx2::pairSums(row, count, sums);
    else
        pairSumsLoop(row, count, sums);
}

void downsampleH2V2(const std::uint16_t* upper, const std::uint16_t* lower, int count, std::uint8_t* out)
{
    if (isa() == Isa::Avx2)
        avx2::downsampleH2V2(upper, lower, count, out);
    else
        downsampleH2V2Loop(upper, lower, count, out);
}

// Every column shares one lower pair sum: for a flat chroma row of 128s it is 256, so out[x] =
// (upper[x] + 257 + (x & 1)) >> 2.
void downsampleH2V2(const std::uint16_t* upper, unsigned lower, int count, std::uint8_t* out)
{
    if (isa() == Isa::Avx2)
        avx2::downsampleH2V2(upper, lower, count, out);
    else
        downsampleH2V2Loop(upper, lower, count, out);
}

// The caller must keep width above 2: the edge columns read sum(1) and sum(width - 2).
void upsampleH2V2Fancy(const std::uint8_t* nearer, const std::uint8_t* further, int width, std::uint8_t* out)
{
    if (isa() == Isa::Avx2)
        avx2::upsampleH2V2Fancy(nearer, further, width, out);
    else
        upsampleH2V2FancyLoop(nearer, further, width, out);
}

void upsampleH2V1Fancy(const std::uint8_t* in, int width, std::uint8_t* out)
{
    if (isa() == Isa::Avx2)
        avx2::upsampleH2V1Fancy(in, width, out);
    else
        upsampleH2V1FancyLoop(in, width, out);
}

}  // namespace jpeg
