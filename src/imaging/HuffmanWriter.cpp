#include "HuffmanWriter.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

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
            code[table.symbols[symbol]] = std::uint16_t(next);
            length[table.symbols[symbol]] = std::uint8_t(bits);
            const int valueSize = table.symbols[symbol] & 15;
            prefix[table.symbols[symbol]] = {next << valueSize, std::uint32_t(bits + valueSize)};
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

    // Up to 64 bits may wait: two codes of at most 26 bits after a drain.
    inline void put(std::uint32_t bits, int length)
    {
        buffer = (buffer << length) | bits;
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

// jchuff.c emit_byte: a 0x00 after every 0xFF. `out` has room for 2 x `count` + 16 bytes.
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

// The shuffles that spread eight bytes, a zero after each 0xFF, by which of them are 0xFF.
struct Spreads {
    alignas(16) std::uint8_t of[256][16];
    Spreads()
    {
        for (int mask = 0; mask < 256; ++mask) {
            int o = 0;
            for (int i = 0; i < 8; ++i) {
                of[mask][o++] = std::uint8_t(i);
                if (mask >> i & 1)
                    of[mask][o++] = 0x80;  // pshufb's zero
            }
            while (o < 16)
                of[mask][o++] = 0x80;
        }
    }
};
const Spreads kSpreads;

__attribute__((target("ssse3,popcnt"))) std::size_t stuffSsse3(const std::uint8_t* in, std::size_t count, std::uint8_t* out)
{
    std::uint8_t* const start = out;
    const __m128i ones = _mm_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, ones))) & 0xFF;
        const __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreads.of[mask]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, spread));
        out += 8 + _mm_popcnt_u32(mask);
    }
    return std::size_t(out - start) + stuff(in + i, count - i, out);
}

std::size_t stuffBytes(const std::uint8_t* in, std::size_t count, std::uint8_t* out)
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    return ssse3 ? stuffSsse3(in, count, out) : stuff(in, count, out);
}

}  // namespace

bool HuffmanWriter::writeBlock(const CodedBlock& block, int& lastDc, const HuffmanCodes& dc, const HuffmanCodes& ac)
{
    const int diff = block.dc - lastDc;
    const int dcSize = sizeOf(diff);
    if (dcSize > 11 || dc.length[std::size_t(dcSize)] == 0)
        return false;
    // Each code stores eight bytes from the last whole one on.
    if (m_rawUsed + kMaxBlockBytes + 8 > m_raw.size())
        m_raw.resize(std::max<std::size_t>(2 * m_raw.size(), m_rawUsed + kMaxBlockBytes + 4096));
    Bits bits{m_buffer, m_count, m_raw.data() + m_rawUsed};

    // A negative value is sent as value - 1 in its size's bits (its one's complement).
    const HuffmanCodes::Prefix dcPrefix = dc.prefix[std::size_t(dcSize)];
    bits.put(dcPrefix.bits | (std::uint32_t(diff - (diff < 0)) & ((1u << dcSize) - 1)), int(dcPrefix.length));
    lastDc = block.dc;

    int last = 0;  // zigzag position of the last coefficient coded
    bool odd = true;  // a code waits since the last drain: the DC's
    for (std::uint64_t rest = block.nonzero; rest != 0; rest &= rest - 1) {
        const int k = std::countr_zero(rest);
        int run = k - last - 1;
        if (run >= 16) {
            bits.drain();
            for (; run >= 16; run -= 16) {  // ZRL: sixteen zeros
                bits.put(ac.prefix[0xF0].bits, int(ac.prefix[0xF0].length));
                bits.drain();
            }
        }
        const std::uint32_t coded = block.ac[kColumnOrder[std::size_t(k)]];
        // An 8-bit picture quantised by at least 2 (PlaneEncoder's condition) has no AC beyond
        // 10 bits, so the size always names one of its run's symbols.
        const HuffmanCodes::Prefix prefix = ac.prefix[std::size_t(run << 4) | (coded >> 16)];
        bits.put(prefix.bits | (coded & 0xFFFF), int(prefix.length));
        if (odd)
            bits.drain();
        odd = !odd;
        last = k;
    }
    if (last != 63)
        bits.put(ac.prefix[0x00].bits, int(ac.prefix[0x00].length));  // EOB
    bits.drain();
    m_buffer = bits.buffer;
    m_count = bits.count;
    m_rawUsed = std::size_t(bits.out - m_raw.data());
    return true;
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

std::vector<std::uint8_t> HuffmanWriter::takeBytes()
{
    std::vector<std::uint8_t> bytes(2 * m_rawUsed + 16);
    bytes.resize(stuffBytes(m_raw.data(), m_rawUsed, bytes.data()));
    m_rawUsed = 0;
    return bytes;
}

}  // namespace jpeg
