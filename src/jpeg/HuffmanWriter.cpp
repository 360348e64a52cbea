#include "HuffmanWriter.h"

#include "Avx512.h"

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

// `room`: the bytes at `out`, just enough for the result.
__attribute__((target("ssse3,popcnt"))) std::size_t stuffSsse3(const std::uint8_t* in, std::size_t count, std::uint8_t* out,
                                                              std::size_t room)
{
    std::uint8_t* const start = out;
    const __m128i ones = _mm_set1_epi8(-1);
    std::size_t i = 0;
    // Each step stores sixteen bytes, of which the next step overwrites what is not its own.
    for (; i + 8 <= count && std::size_t(out - start) + 16 <= room; i += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, ones))) & 0xFF;
        const __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreads.of[mask]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, spread));
        out += 8 + _mm_popcnt_u32(mask);
    }
    return std::size_t(out - start) + stuff(in + i, count - i, out);
}

bool hasSsse3()
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    return ssse3;
}

void stuffBytes(const std::uint8_t* in, std::size_t count, std::uint8_t* out, std::size_t room)
{
    if (hasSsse3())
        stuffSsse3(in, count, out, room);
    else
        stuff(in, count, out);
}

__attribute__((target("ssse3,popcnt"))) std::size_t countStuffedSsse3(const std::uint8_t* in, std::size_t count)
{
    const __m128i ones = _mm_set1_epi8(-1);
    std::size_t stuffed = 0;
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        stuffed += std::size_t(_mm_popcnt_u32(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, ones)))));
    }
    return stuffed + std::size_t(std::count(in + i, in + count, 0xFF));
}

// How many zeros stuffing adds: one for each 0xFF.
std::size_t countStuffed(const std::uint8_t* in, std::size_t count)
{
    return hasSsse3() ? countStuffedSsse3(in, count) : std::size_t(std::count(in, in + count, 0xFF));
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

INTERLAYER_AVX512_BEGIN
// A table of 256 bytes looked up at each lane's symbol (0 to 255, `upper` where it is 128 or
// more): the byte permutation takes the low seven bits of each index byte from two quarters.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i lookUp(const std::array<std::uint8_t, 256>& table,
                                                                              __m512i symbol, __mmask16 upper)
{
    const __m512i low = _mm512_permutex2var_epi8(_mm512_load_si512(table.data()), symbol, _mm512_load_si512(table.data() + 64));
    const __m512i high = _mm512_permutex2var_epi8(_mm512_load_si512(table.data() + 128), symbol, _mm512_load_si512(table.data() + 192));
    return _mm512_and_si512(_mm512_mask_blend_epi32(upper, low, high), _mm512_set1_epi32(0xFF));
}

// The same with AVX-512: the positions of the nonzero coefficients packed together, their runs
// of zeros from the position before, their values fetched by a permutation and their codes from
// the table's bytes by byte permutations, sixteen at a time. A block with a run of sixteen zeros
// or more (ZRL) goes the plain way. Writes up to 15 codes beyond the ones it returns.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt"))) inline std::uint32_t* gatherAcAvx512(
    const CodedBlock& block, const HuffmanCodes& ac, std::uint32_t* out)
{
    const std::uint64_t nonzero = block.nonzero;
    if (nonzero == 0) {
        *out++ = ac.packed[0x00];
        return out;
    }
    alignas(64) static constexpr std::array<std::uint8_t, 64> kIota = [] {
        std::array<std::uint8_t, 64> iota{};
        for (std::size_t i = 0; i < 64; ++i)
            iota[i] = std::uint8_t(i);
        return iota;
    }();
    alignas(64) static constexpr std::array<std::uint8_t, 64> kPrevious = [] {
        std::array<std::uint8_t, 64> previous{};
        for (std::size_t i = 1; i < 64; ++i)
            previous[i] = std::uint8_t(i - 1);
        return previous;
    }();
    const int count = std::popcount(nonzero);  // at most 63: position 0 is the DC
    const __mmask64 valid = (std::uint64_t(1) << count) - 1;
    const __m512i positions = _mm512_maskz_compress_epi8(nonzero, _mm512_load_si512(kIota.data()));
    const __m512i previous = _mm512_maskz_permutexvar_epi8(~std::uint64_t(1), _mm512_load_si512(kPrevious.data()), positions);
    __m512i runs = _mm512_sub_epi8(_mm512_sub_epi8(positions, previous), _mm512_set1_epi8(1));
    if (_mm512_mask_cmpge_epu8_mask(valid, runs, _mm512_set1_epi8(16)))
        return gatherAc(block, ac, out);
    __m512i entries = _mm512_permutexvar_epi8(positions, _mm512_loadu_si512(kColumnOrder.data()));
    const __m512i ac0 = _mm512_loadu_si512(block.ac.data());
    const __m512i ac1 = _mm512_loadu_si512(block.ac.data() + 16);
    const __m512i ac2 = _mm512_loadu_si512(block.ac.data() + 32);
    const __m512i ac3 = _mm512_loadu_si512(block.ac.data() + 48);
    const __m512i byteMask = _mm512_set1_epi32(0xFF);
    for (int i = 0; i < count; i += 16) {
        const __m512i entry = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(entries));
        const __m512i run = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(runs));
        const __m512i low = _mm512_permutex2var_epi32(ac0, entry, ac1);
        const __m512i high = _mm512_permutex2var_epi32(ac2, entry, ac3);
        const __m512i coded = _mm512_mask_blend_epi32(_mm512_test_epi32_mask(entry, _mm512_set1_epi32(32)), low, high);
        const __m512i size = _mm512_srli_epi32(coded, 16);
        // Lanes past the last coefficient hold anything: their symbol is kept within the table.
        const __m512i symbol = _mm512_and_si512(_mm512_or_si512(_mm512_slli_epi32(run, 4), size), byteMask);
        const __mmask16 upper = _mm512_test_epi32_mask(symbol, _mm512_set1_epi32(0x80));
        const __m512i code = _mm512_or_si512(lookUp(ac.codeLow, symbol, upper), _mm512_slli_epi32(lookUp(ac.codeHigh, symbol, upper), 8));
        const __m512i length = _mm512_add_epi32(lookUp(ac.length, symbol, upper), size);
        const __m512i bits = _mm512_or_si512(_mm512_sllv_epi32(code, size), _mm512_and_si512(coded, _mm512_set1_epi32(0xFFFF)));
        _mm512_storeu_si512(out + i, _mm512_or_si512(_mm512_slli_epi32(length, HuffmanCodes::kCodeBits), bits));
        entries = _mm512_alignr_epi32(_mm512_setzero_si512(), entries, 4);
        runs = _mm512_alignr_epi32(_mm512_setzero_si512(), runs, 4);
    }
    out += count;
    if (!(nonzero >> 63))
        *out++ = ac.packed[0x00];
    return out;
}
INTERLAYER_AVX512_END

}  // namespace

HuffmanWriter::HuffmanWriter(bool vector)
    : m_vector(vector && hasAvx512Bytes())
{
}

namespace {

// Where gathering a run of blocks' codes stopped: at the end of the blocks, past `full`, or at a
// DC difference beyond 11 bits.
struct Gathered {
    const HuffmanWriter::Block* next;
    std::uint32_t* out;
    bool codable;
};

template <typename GatherAc>
[[gnu::always_inline]] inline Gathered gatherBlocks(const HuffmanWriter::Block* block, const HuffmanWriter::Block* end,
                                                    std::uint32_t* out, const std::uint32_t* full, int (&lastDc)[3],
                                                    const std::array<HuffmanCodes, 2>& dc,
                                                    const std::array<HuffmanCodes, 2>& ac, GatherAc gatherAc)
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

Gathered gatherBlocksPlainly(const HuffmanWriter::Block* block, const HuffmanWriter::Block* end, std::uint32_t* out,
                             const std::uint32_t* full, int (&lastDc)[3], const std::array<HuffmanCodes, 2>& dc,
                             const std::array<HuffmanCodes, 2>& ac)
{
    return gatherBlocks(block, end, out, full, lastDc, dc, ac, gatherAc);
}

// The AVX-512 gatherer inlined into the loop over the blocks, which must have its target too.
struct GatherAcAvx512 {
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt"))) std::uint32_t* operator()(
        const CodedBlock& block, const HuffmanCodes& ac, std::uint32_t* out) const
    {
        return gatherAcAvx512(block, ac, out);
    }
};

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt"))) Gathered gatherBlocksAvx512(
    const HuffmanWriter::Block* block, const HuffmanWriter::Block* end, std::uint32_t* out, const std::uint32_t* full,
    int (&lastDc)[3], const std::array<HuffmanCodes, 2>& dc, const std::array<HuffmanCodes, 2>& ac)
{
    return gatherBlocks(block, end, out, full, lastDc, dc, ac, GatherAcAvx512{});
}

}  // namespace

bool HuffmanWriter::writeBlocks(std::span<const Block> blocks, int (&lastDc)[3], const std::array<HuffmanCodes, 2>& dc,
                                const std::array<HuffmanCodes, 2>& ac)
{
    // First the codes of many blocks, then their bits: the emitting loop then runs without a
    // branch that depends on the data. Codes go out in pairs; a code of no bits pads an odd count.
    std::uint32_t* const first = m_codes.data();
    const std::uint32_t* const full = first + m_codes.size() - kMaxBlockCodes - kCodeSlack - 1;
    const Block* block = blocks.data();
    const Block* const end = block + blocks.size();
    for (;;) {
        const Gathered gathered = m_vector ? gatherBlocksAvx512(block, end, first, full, lastDc, dc, ac)
                                           : gatherBlocksPlainly(block, end, first, full, lastDc, dc, ac);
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
