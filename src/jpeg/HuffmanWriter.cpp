#include "HuffmanWriter.h"

#include "Avx2.h"
#include "Isa.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>


namespace jpeg {

HuffmanCodes::HuffmanCodes(const HuffmanTable& table)
{
    // Canonical codes: consecutive within a length, doubled going to the next length.
    std::uint32_t next = 0;
    std::size_t symbol = 0;
    for (int bits = 1; bits <= 16; ++bits) {
        for (int i = 0; i < table.counts[std::size_t(bits)]; ++i, ++symbol) {
            if (symbol >= table.symbols.size() || length[table.symbols[symbol]] != 0) {
                valid = false;
                return;
            }
            codeLow[table.symbols[symbol]] = std::uint8_t(next);
            codeHigh[table.symbols[symbol]] = std::uint8_t(next >> 8);
            length[table.symbols[symbol]] = std::uint8_t(bits);
            const int valueSize = table.symbols[symbol] & 15;
            if (bits + valueSize <= kCodeBits)
                packed[table.symbols[symbol]] = std::uint32_t(bits + valueSize) << kCodeBits | next << valueSize;
            ++next;
        }
        if (next > (1u << bits)) {
            valid = false;
            return;
        }
        next <<= 1;
    }
}

namespace {

// The bits of one block on their way out, in registers. Codes gather at the bottom of
// `buffer`; drain() stores its whole bytes, eight bytes at once, so that no branch waits on
// how many bits have gathered. Stuffing comes later, over whole runs of bytes.
struct Bits {
    std::uint64_t buffer;  // the low `count` bits are waiting (the bits above are stale)
    int count;             // fewer than 8 after drain()
    std::uint8_t* out;

    // Up to 64 bits may wait: two codes of at most 27 bits after a drain.
    inline void put(std::uint32_t code)
    {
        const int length = int(code >> HuffmanCodes::kCodeBits);
        buffer = (buffer << length) | (code & ((1u << HuffmanCodes::kCodeBits) - 1));
        count += length;
    }

    inline void drain()
    {
        // The waiting bits at the top of a word; shifting twice keeps a count of 0 defined.
        const std::uint64_t word = (buffer << (63 - count)) << 1;
        const std::uint64_t bigEndian = __builtin_bswap64(word);
        std::memcpy(out, &bigEndian, 8);
        out += count >> 3;
        count &= 7;
    }
};

inline int sizeOf(int value) { return std::bit_width(unsigned(value < 0 ? -value : value)); }

// jchuff.c emit_byte: a 0x00 after every 0xFF.
std::size_t stuff(const std::uint8_t* in, std::size_t count, std::uint8_t* out)
{
    std::uint8_t* const start = out;
    for (std::size_t i = 0; i < count; ++i) {
        *out++ = in[i];
        if (in[i] == 0xFF)
            *out++ = 0;
    }
    return std::size_t(out - start);
}

// `room`: the bytes at `out`, just enough for the result.
void stuffBytes(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room)
{
    const std::size_t done = isa() == Isa::Avx2 ? avx2::stuffMost(in, count, out, room) : 0;
    stuff(in + done, count - done, out);
}

// How many zeros stuffing adds: one for each 0xFF.
std::size_t countStuffed(const std::uint8_t* in, std::size_t count)
{
    std::size_t stuffed = 0;
    const std::size_t done = isa() == Isa::Avx2 ? avx2::countStuffedMost(in, count, stuffed) : 0;
    return stuffed + std::size_t(std::count(in + done, in + count, 0xFF));
}

// The AC codes of a block and its EOB, one at a time.
std::uint32_t* gatherAc(const CodedBlock& block, const HuffmanCodes& ac, std::uint32_t* out)
{
    int last = 0;  // zigzag position of the last coefficient coded
    for (std::uint64_t rest = block.nonzero; rest != 0; rest &= rest - 1) {
        const int k = std::countr_zero(rest);
        int run = k - last - 1;
        for (; run >= 16; run -= 16)
            *out++ = ac.packed[0xF0];  // ZRL: sixteen zeros
        const std::uint32_t coded = block.ac[kColumnOrder[std::size_t(k)]];
        // An 8-bit picture quantised by at least 2 (the layer scan encoder's condition) has no AC beyond
        // 10 bits, so the size always names one of its run's symbols.
        *out++ = ac.packed[std::size_t(run << 4) | (coded >> 16)] | (coded & 0xFFFF);
        last = k;
    }
    if (last != 63)
        *out++ = ac.packed[0x00];  // EOB
    return out;
}


}  // namespace

namespace {

// Where gathering a run of blocks' codes stopped: at the end of the blocks, past `full`, or at a
// DC difference beyond 11 bits.
struct Gathered {
    const HuffmanWriter::Block* next;
    std::uint32_t* out;
    bool codable;
};

Gathered gatherBlocks(const HuffmanWriter::Block* block, const HuffmanWriter::Block* end, std::uint32_t* out,
                      const std::uint32_t* full, int (&lastDc)[3], const std::array<HuffmanCodes, 2>& dc,
                      const std::array<HuffmanCodes, 2>& ac)
{
    for (; block != end && out <= full; ++block) {
        const std::size_t table = block->component == 0 ? 0 : 1;
        if (!block->coded) {
            *out++ = dc[table].packed[0];
            *out++ = ac[table].packed[0x00];
            continue;
        }
        const int diff = block->coded->dc - lastDc[block->component];
        const int dcSize = sizeOf(diff);
        if (dcSize > 11)
            return {block, out, false};
        // A negative value is sent as value - 1 in its size's bits (its one's complement).
        *out++ = dc[table].packed[std::size_t(dcSize)] | (std::uint32_t(diff - (diff < 0)) & ((1u << dcSize) - 1));
        lastDc[block->component] = block->coded->dc;
        out = gatherAc(*block->coded, ac[table], out);
    }
    return {block, out, true};
}

}  // namespace

bool HuffmanWriter::writeBlocks(std::span<const Block> blocks, int (&lastDc)[3], const std::array<HuffmanCodes, 2>& dc,
                                const std::array<HuffmanCodes, 2>& ac)
{
    // First the codes of many blocks, then their bits: the emitting loop then runs without a
    // branch that depends on the data. Codes go out in pairs; a code of no bits pads an odd count.
    std::uint32_t* const first = m_codes.data();
    const std::uint32_t* const full = first + m_codes.size() - kMaxBlockCodes - 1;
    const Block* block = blocks.data();
    const Block* const end = block + blocks.size();
    for (;;) {
        const Gathered gathered = gatherBlocks(block, end, first, full, lastDc, dc, ac);
        if (!gathered.codable)
            return false;
        std::uint32_t* out = gathered.out;
        if ((out - first) % 2 != 0)
            *out++ = 0;
        emit(first, out);
        if (gathered.next == end)
            return true;
        block = gathered.next;
    }
}

void HuffmanWriter::emit(const std::uint32_t* codes, const std::uint32_t* end)
{
    // Each pair of codes stores eight bytes from the last whole one on.
    const std::size_t most = std::size_t(end - codes) * HuffmanCodes::kCodeBits / 8 + 16;
    // Split takes the bytes band by band, so the buffer need grow little beyond the most one
    // band needs: by a quarter, not double, with ten files written at once.
    if (m_rawUsed + most > m_raw.size())
        m_raw.resize(std::max(m_raw.size() + m_raw.size() / 4, m_rawUsed + most + 4096));
    Bits bits{m_buffer, m_count, m_raw.data() + m_rawUsed};
    for (; codes != end; codes += 2) {
        bits.put(codes[0]);
        bits.put(codes[1]);
        bits.drain();
    }
    m_buffer = bits.buffer;
    m_count = bits.count;
    m_rawUsed = std::size_t(bits.out - m_raw.data());
}

void HuffmanWriter::flush()
{
    // jchuff.c flush_bits: the last byte padded with one bits.
    if (m_count > 0) {
        if (m_rawUsed + 1 > m_raw.size())
            m_raw.resize(m_rawUsed + 4096);
        const unsigned pad = 8u - unsigned(m_count);
        m_raw[m_rawUsed++] = std::uint8_t((m_buffer << pad) | ((1u << pad) - 1));
    }
    m_buffer = 0;
    m_count = 0;
}

void HuffmanWriter::appendBytes(std::vector<std::uint8_t>& bytes)
{
    const std::size_t start = bytes.size();
    bytes.resize(start + m_rawUsed + countStuffed(m_raw.data(), m_rawUsed));
    stuffBytes(m_raw.data(), m_rawUsed, bytes.data() + start, bytes.size() - start);
    m_rawUsed = 0;
}
}  // namespace jpeg
