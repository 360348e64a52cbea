#pragma once

#include "ForwardDct.h"
#include "HuffmanScan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

/// Our own writer of a baseline scan's entropy-coded data, byte for byte what libjpeg's jchuff.c
/// writes for the same blocks: Huffman codes and value bits, a 0x00 stuffed after every 0xFF,
/// and the last byte padded with one bits.
namespace jpeg {

/// A table's codes by symbol, as jchuff.c jpeg_make_c_derived_tbl derives them.
struct HuffmanCodes {
    explicit HuffmanCodes(const HuffmanTable& table);
    // The code's bytes and its length in bits, each a table of bytes for vector look-ups.
    alignas(64) std::array<std::uint8_t, 256> codeLow{};
    alignas(64) std::array<std::uint8_t, 256> codeHigh{};
    alignas(64) std::array<std::uint8_t, 256> length{};  // 0: no code for the symbol
    // The code shifted left by the size of the value bits that follow it (the symbol's low
    // four bits) in the low kCodeBits bits, the length of both above them: a code as the
    // writer takes it once the value bits are ORed in. 0 for a symbol without a code, or with
    // more than kCodeBits bits (AC sizes beyond 11, which an 8-bit picture never needs).
    static constexpr int kCodeBits = 27;
    std::array<std::uint32_t, 256> packed{};
    bool valid = true;  // false when the table is not a proper code
};

class HuffmanWriter {
public:
    /// A block to code: its component (0 luma, 1 Cb, 2 Cr; the last two take the chroma
    /// tables), or no block for a dummy one past the picture's edge, which repeats the last
    /// DC and has no AC (jccoefct.c).
    struct Block {
        const CodedBlock* coded;
        int component;
    };
    /// Codes the blocks in order. `lastDc` holds each component's DC prediction, updated; the
    /// tables are [0] luma, [1] chroma. The AC coefficients must be within baseline's 10 bits,
    /// as an 8-bit picture's quantised by at least 2 always are; a DC difference beyond 11 bits
    /// is not codable: false.
    bool writeBlocks(std::span<const Block> blocks, int (&lastDc)[3], const std::array<HuffmanCodes, 2>& dc,
                     const std::array<HuffmanCodes, 2>& ac);
    /// Pads the last byte with one bits (jchuff.c flush_bits) and hands over every byte.
    void flush();
    /// Hands over the complete bytes written so far, after the ones `bytes` holds.
    void appendBytes(std::vector<std::uint8_t>& bytes);

private:
    // Codes at most one block takes: DC, 63 AC with three ZRLs among them, and EOB.
    static constexpr std::size_t kMaxBlockCodes = 68;

    void emit(const std::uint32_t* codes, const std::uint32_t* end);

    // Codes between gathering and emitting.
    std::array<std::uint32_t, 1024> m_codes;
    // The coded bits before stuffing: whole bytes in m_raw, the rest at the bottom of m_buffer.
    std::uint64_t m_buffer = 0;
    int m_count = 0;  // fewer than 8
    std::vector<std::uint8_t> m_raw;
    std::size_t m_rawUsed = 0;
};

}  // namespace jpeg
