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
    // Both at once: code << 8 | length.
    std::array<std::uint32_t, 256> packed{};
    bool valid = true;                       // false when the table is not a proper code
};

class HuffmanWriter {
public:
    /// Codes one block given in natural order, `nonzero` telling its AC coefficients that are
    /// not zero by zigzag position (Quantiser::quantise). `lastDc` is the component's DC prediction, updated.
    /// Coefficients beyond baseline (DC above 11 bits, AC above 10) are not codable: false,
    /// and the block is left half written.
    bool writeBlock(const DctBlock& block, std::uint64_t nonzero, int& lastDc, const HuffmanCodes& dc,
                    const HuffmanCodes& ac);
    /// Pads the last byte with one bits (jchuff.c flush_bits) and hands over every byte.
    void flush();
    /// The complete bytes written so far.
    std::vector<std::uint8_t> takeBytes();

private:
    void reserve(std::size_t more);

    std::uint64_t m_buffer = 0;  // the low m_count bits are waiting
    int m_count = 0;
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_used = 0;
};

}  // namespace jpeg
