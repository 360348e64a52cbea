#pragma once

#include "LayerBlockCoder.h"

#include <cstdint>

/// LayerBlockCoder's AVX2 kernels, in LayerBlockCoderAvx2.cpp, built with -mavx2: call them
/// only when jpeg::isa() is Isa::Avx2. They give what the plain code gives.
namespace layers::avx2 {

/// The transform's first pass as a matrix, pairs of samples interleaved for
/// _mm256_madd_epi16: entry [j][2u + h] is the weight of sample 2j + h in result u. Results
/// u = 0 and 4 keep their factor 4 (kPass1Bits) in the weights; the others are descaled.
struct FirstPass {
    alignas(32) std::int16_t weights[4][16];
    alignas(32) std::int32_t round[8];
    alignas(32) std::int32_t shift[8];
};

void rowDeltas(const FirstPass& pass, const std::uint8_t* row, int blocks, const std::int32_t* flat, std::int16_t* out);
/// For count 1 or 2.
void code(const LayerBlockCoder::Columns& c, const std::int16_t* const* deltas, const int* at, int count,
          jpeg::CodedBlock& out);
void codeRow(const LayerBlockCoder::Columns& c, const std::int16_t* const* deltas, const int* at, int count, int first,
             int blocks, jpeg::CodedBlock* out);

}  // namespace layers::avx2
