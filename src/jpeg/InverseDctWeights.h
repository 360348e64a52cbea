#pragma once

#include <cstdint>

/// jidctint.c's constants and the weights our row transforms multiply with, worked out at
/// compile time: the plain row transform and the AVX2 one share them.
namespace jpeg::idct {

// jidctint.c: CONST_BITS 13, PASS1_BITS 2, FIX(x) = x * 2^13 rounded.
constexpr int kConstBits = 13;
constexpr int kPass1Shift = kConstBits - 2;
constexpr int kPass2Shift = kConstBits + 2 + 3;
constexpr std::int32_t kF0298 = 2446, kF0390 = 3196, kF0541 = 4433, kF0765 = 6270, kF0899 = 7373,
                       kF1175 = 9633, kF1501 = 12299, kF1847 = 15137, kF1961 = 16069, kF2053 = 16819,
                       kF2562 = 20995, kF3072 = 25172;

// Where libjpeg's C and SIMD transforms surely agree: dequantised coefficients whose sums of two
// fit 16 bits, workspace values likewise, and results its range limit table clamps rather than
// wraps (it covers -512..511 before centring).
constexpr std::int32_t kMaxCoefficient = 8191;
constexpr std::int32_t kMaxWorkspace = 16383;
constexpr std::int32_t kLowestResult = -512;
constexpr std::int32_t kHighestResult = 511;

// The 1-D transform the way jidctint.c computes it (both passes), before descaling: outputs
// from inputs in[0..7].
struct Butterfly {
    std::int32_t out[8]{};

    constexpr explicit Butterfly(const std::int32_t* in)
    {
        std::int32_t z1 = (in[2] + in[6]) * kF0541;
        const std::int32_t tmp2 = z1 - in[6] * kF1847;
        const std::int32_t tmp3 = z1 + in[2] * kF0765;
        const std::int32_t tmp0 = (in[0] + in[4]) * (1 << kConstBits);
        const std::int32_t tmp1 = (in[0] - in[4]) * (1 << kConstBits);
        const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

        z1 = in[7] + in[1];
        std::int32_t z2 = in[5] + in[3];
        std::int32_t z3 = in[7] + in[3];
        std::int32_t z4 = in[5] + in[1];
        const std::int32_t z5 = (z3 + z4) * kF1175;
        z1 *= -kF0899;
        z2 *= -kF2562;
        z3 = z3 * -kF1961 + z5;
        z4 = z4 * -kF0390 + z5;
        const std::int32_t odd0 = in[7] * kF0298 + z1 + z3;
        const std::int32_t odd1 = in[5] * kF2053 + z2 + z4;
        const std::int32_t odd2 = in[3] * kF3072 + z2 + z3;
        const std::int32_t odd3 = in[1] * kF1501 + z1 + z4;

        out[0] = tmp10 + odd3;
        out[7] = tmp10 - odd3;
        out[1] = tmp11 + odd2;
        out[6] = tmp11 - odd2;
        out[2] = tmp12 + odd1;
        out[5] = tmp12 - odd1;
        out[3] = tmp13 + odd0;
        out[4] = tmp13 - odd0;
    }
};

// Every product in the butterfly is exact and nothing is rounded before the end, so each output
// is a fixed integer combination of the inputs: weight[i][j] is input i's share of output j
// (each fits 16 bits). Sums with these weights are the butterfly's results exactly, as long as
// they fit 32 bits, which the limits above see to.
struct Weights {
    std::int16_t of[8][8]{};
    constexpr Weights()
    {
        for (int i = 0; i < 8; ++i) {
            std::int32_t unit[8]{};
            unit[i] = 1;
            const Butterfly transform(unit);
            for (int j = 0; j < 8; ++j)
                of[i][j] = std::int16_t(transform.out[j]);
        }
    }
};
constexpr Weights kWeights;

// Pass 2's weights as its multiply-adds take them: for input pair p (inputs 2p and 2p + 1) and
// outputs 0..3 or 4..7, each output's two weights side by side.
struct PairWeights {
    alignas(32) std::int16_t of[4][2][8]{};
    constexpr PairWeights()
    {
        for (int p = 0; p < 4; ++p) {
            for (int half = 0; half < 2; ++half) {
                for (int j = 0; j < 4; ++j) {
                    of[p][half][2 * j] = kWeights.of[2 * p][4 * half + j];
                    of[p][half][2 * j + 1] = kWeights.of[2 * p + 1][4 * half + j];
                }
            }
        }
    }
};
constexpr PairWeights kPairWeights;

// Pass 1's weights for output row r: for input pair p, the two weights side by side, repeated
// for the four columns a multiply-add covers.
struct RowWeights {
    alignas(16) std::int16_t of[8][4][8]{};
    constexpr RowWeights()
    {
        for (int r = 0; r < 8; ++r) {
            for (int p = 0; p < 4; ++p) {
                for (int c = 0; c < 4; ++c) {
                    of[r][p][2 * c] = kWeights.of[2 * p][r];
                    of[r][p][2 * c + 1] = kWeights.of[2 * p + 1][r];
                }
            }
        }
    }
};
constexpr RowWeights kRowWeights;

}  // namespace jpeg::idct
