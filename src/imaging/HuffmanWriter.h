#pragma once

#include "ForwardDct.h"
#include "HuffmanScan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

/// Our own writer of a baseline scan's entropy-coded data, byte for byte what libjpeg's jchuff.c
/// writes for the same blocks: Huffman codes and value bits, a 0x00 stuffed after every 0xFF,
/// and the last byte padded with one bits.
namespace jpeg {

/// A table's codes by symbol, as jchuff.c jpeg_make_c_derived_tbl derives them.
struct HuffmanCodes {
    explicit HuffmanCodes(const HuffmanTable& table);
    std::array<std::uint16_t, 256> code{};
    std::array<std::uint8_t, 256> length{};  // 0: no code for the symbol
    // The code shifted left by the size of the value bits that follow it (the symbol's low
    // four bits), and the length of both.
    struct Prefix {
        std::uint32_t bits = 0;
        std::uint32_t length = 0;
    };
    std::array<Prefix, 256> prefix{};
    bool valid = true;                       // false when the table is not a proper code
};

class HuffmanWriter {
public:
    /// Codes one block. `lastDc` is the component's DC prediction, updated. Its AC
    /// coefficients must be within baseline's 10 bits, as an 8-bit picture's quantised by at
    /// least 2 always are; a DC difference beyond 11 bits is not codable: false.
    bool writeBlock(const CodedBlock& block, int& lastDc, const HuffmanCodes& dc, const HuffmanCodes& ac);
    /// Pads the last byte with one bits (jchuff.c flush_bits) and hands over every byte.
    void flush();
    /// The complete bytes written so far.
    std::vector<std::uint8_t> takeBytes();

private:
    // The most one block can take before stuffing: 64 codes of up to 16 + 10 bits.
    static constexpr std::size_t kMaxBlockBytes = 64 * 26 / 8 + 8;

    // The coded bits before stuffing: whole bytes in m_raw, the rest at the bottom of m_buffer.
    std::uint64_t m_buffer = 0;
    int m_count = 0;  // fewer than 8
    std::vector<std::uint8_t> m_raw;
    std::size_t m_rawUsed = 0;
};

}  // namespace jpeg
