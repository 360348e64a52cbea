#pragma once

#include "InverseDct.h"

#include <cstddef>
#include <cstdint>

/// The AVX2 versions of our kernels, each in a file of its own built with -mavx2 -mpopcnt, so
/// that every build (the sanitizer build too) compiles and tests the code that ships. Call
/// them only when isa() is Isa::Avx2; each gives what its plain version gives.
namespace jpeg::avx2 {

// InverseDctAvx2.cpp
bool inverseDctRow(const std::int16_t* coefficients, const DctMultipliers& multipliers, int row, std::uint8_t* out);
bool inverseDctRows(const std::int16_t* coefficients, const DctMultipliers& multipliers, unsigned wanted,
                    std::uint8_t* const* rows, int column);

// HuffmanWriterAvx2.cpp: jchuff.c's stuffing (a 0x00 after every 0xFF) with SSSE3's byte
// shuffle, eight bytes a step while a step's sixteen-byte store fits the `room` at `out`.
// Returns how many bytes of `in` it took; `out` moves past what it wrote. The plain loop does
// the rest.
std::size_t stuffMost(const std::uint8_t* in, std::size_t count, std::uint8_t*& out, std::size_t room);
// Adds to `stuffed` the 0xFF bytes among the first bytes of `in`, sixteen a step; returns how
// many it looked at.
std::size_t countStuffedMost(const std::uint8_t* in, std::size_t count, std::size_t& stuffed);

// JpegSamplesAvx2.cpp: JpegSamples.h's loops.
void rgbToYCbCr(const std::uint8_t* rgb, int width, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr);
void yCbCrToRgb(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int width, std::uint8_t* rgb);
void pairSums(const std::uint8_t* row, int count, std::uint16_t* sums);
void downsampleH2V2(const std::uint16_t* upper, const std::uint16_t* lower, int count, std::uint8_t* out);
void downsampleH2V2(const std::uint16_t* upper, unsigned lower, int count, std::uint8_t* out);
void upsampleH2V2Fancy(const std::uint8_t* nearer, const std::uint8_t* further, int width, std::uint8_t* out);
void upsampleH2V1Fancy(const std::uint8_t* in, int width, std::uint8_t* out);

}  // namespace jpeg::avx2
