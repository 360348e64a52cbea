// Built with -mavx2 -O3: JpegSamples.h's loops for AVX2, from the same source as the plain
// ones. Only intrinsics' headers and this file's own code, so that nothing built here for
// AVX2 can stand in for plain code elsewhere.

#include "Avx2.h"
#include "JpegSampleLoops.h"

namespace jpeg::avx2 {

void rgbToYCbCr(const std::uint8_t* rgb, int width, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr)
{
    rgbToYCbCrLoop(rgb, width, y, cb, cr);
}

void yCbCrToRgb(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width, std::uint8_t* rgb)
{
    yCbCrToRgbLoop(y, cb, cr, width, rgb);
}

void pairSums(const std::uint8_t* row, int count, std::uint16_t* sums)
{
    pairSumsLoop(row, count, sums);
}

void downsampleH2V2(const std::uint16_t* upper, const std::uint16_t* lower, int count, std::uint8_t* out)
{
    downsampleH2V2Loop(upper, lower, count, out);
}

void downsampleH2V2(const std::uint16_t* upper, unsigned lower, int count, std::uint8_t* out)
{
    downsampleH2V2Loop(upper, lower, count, out);
}

void upsampleH2V2Fancy(const std::uint8_t* nearer, const std::uint8_t* further, int width, std::uint8_t* out)
{
    upsampleH2V2FancyLoop(nearer, further, width, out);
}

void upsampleH2V1Fancy(const std::uint8_t* in, int width, std::uint8_t* out)
{
    upsampleH2V1FancyLoop(in, width, out);
}

}  // namespace jpeg::avx2
