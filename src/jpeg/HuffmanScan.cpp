#include "HuffmanScan.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jpeg {

namespace {

// jutils.c jpeg_natural_order: zigzag index to natural index.
constexpr std::array<std::uint8_t, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

}  // namespace

bool HuffmanScan::build(const HuffmanTable& source, bool dc, Table& table)
{
    int total = 0;
    for (int length = 1; length <= 16; ++length)
        total += source.counts[std::size_t(length)];
    if (total > 256 || std::size_t(total) > source.symbols.size())
        return false;
    // jdhuff.c jpeg_make_d_derived_tbl refuses DC sizes above 15.
    for (int i = 0; i < total && dc; ++i) {
        if (source.symbols[std::size_t(i)] > 15)
            return false;
    }

    // Canonical codes (T.81 Annex C). Like jpeg_make_d_derived_tbl, a table whose codes overrun
    // their length, or use the code of all ones, is refused, and before anything is written:
    // such codes would reach past the table.
    int longest = 16;
    while (longest > 0 && source.counts[std::size_t(longest)] == 0)
        --longest;
    for (int length = 1, next = 0; length <= longest; ++length) {
        next += source.counts[std::size_t(length)];
        if (next >= (1 << length))
            return false;
        next <<= 1;
    }
    table.assign(kRootSize + kSubSize, Entry{});
    for (std::size_t i = 0; i < kRootSize; ++i)
        table[i].more = std::uint16_t(kRootSize);
    std::array<int, kRootSize> subOf;
    subOf.fill(-1);
    int code = 0;
    int index = 0;
    for (int length = 1; length <= longest; ++length) {
        for (int i = 0; i < source.counts[std::size_t(length)]; ++i, ++code, ++index) {
            const std::uint8_t symbol = source.symbols[std::size_t(index)];
            const Entry entry{std::uint8_t(length + (symbol & 15)), symbol, std::uint16_t((1 << (symbol & 15)) - 1)};
            if (length <= kRootBits) {
                const int shift = kRootBits - length;
                std::fill(table.begin() + (code << shift), table.begin() + ((code + 1) << shift), entry);
                continue;
            }
            const int prefix = code >> (length - kRootBits);
            if (subOf[std::size_t(prefix)] < 0) {
                subOf[std::size_t(prefix)] = int(table.size());
                table[std::size_t(prefix)].more = std::uint16_t(table.size());
                table.resize(table.size() + kSubSize);
            }
            const int rest = code & ((1 << (length - kRootBits)) - 1);
            const int shift = 16 - length;
            const auto first = table.begin() + subOf[std::size_t(prefix)];
            std::fill(first + (rest << shift), first + ((rest + 1) << shift), entry);
        }
        code <<= 1;
    }
    return true;
}

HuffmanScan::HuffmanScan(const ScanLayout& layout, std::span<const std::uint8_t> data, ByteSource* more,
                         std::uint64_t moreAt)
    : m_restartInterval(layout.restartInterval), m_toRestart(layout.restartInterval),
      m_mcusLeft(layout.mcusPerRow * layout.mcuRows), m_source(data.data()), m_sourceEnd(data.data() + data.size()),
      m_more(more), m_moreAt(moreAt)
{
    m_dc.resize(layout.dcTables.size());
    m_ac.resize(layout.acTables.size());
    for (std::size_t i = 0; i < m_dc.size(); ++i)
        m_usable = m_usable && build(layout.dcTables[i], true, m_dc[i]);
    for (std::size_t i = 0; i < m_ac.size(); ++i)
        m_usable = m_usable && build(layout.acTables[i], false, m_ac[i]);
    if (layout.components.size() > m_prediction.size() || layout.mcusPerRow <= 0 || layout.mcuRows <= 0)
        m_usable = false;
    for (std::size_t c = 0; c < layout.components.size() && m_usable; ++c) {
        const ScanLayout::Component& component = layout.components[c];
        if (std::size_t(component.dcTable) >= m_dc.size() || std::size_t(component.acTable) >= m_ac.size() ||
            component.hBlocks < 1 || component.vBlocks < 1 ||
            m_blocksPerMcu + component.hBlocks * component.vBlocks > kMaxBlocksPerMcu) {
            m_usable = false;
            break;
        }
        for (int b = 0; b < component.hBlocks * component.vBlocks; ++b, ++m_blocksPerMcu) {
            m_dcOf[std::size_t(m_blocksPerMcu)] = m_dc[std::size_t(component.dcTable)].data();
            m_acOf[std::size_t(m_blocksPerMcu)] = m_ac[std::size_t(component.acTable)].data();
            m_componentOf[std::size_t(m_blocksPerMcu)] = int(c);
        }
    }
    m_failed = !m_usable;
    // A 64-byte copy may start at the window's last byte.
    m_window.resize(kWindow + 64 + kSlack);
    if (m_more)
        m_piece.resize(1 + kPiece);
    m_next = m_window.data();
    if (m_usable)
        topUp();
}

void HuffmanScan::topUp()
{
    // The bytes not read yet move to the front.
    std::uint8_t* window = m_window.data();
    const std::size_t read = std::size_t(m_next - window);
    std::memmove(window, m_next, m_filled - read);
    m_filled -= read;
    m_next = window;

    const std::uint8_t* in = m_source;
    std::size_t filled = m_filled;
    while (m_marker < 0 && filled < kWindow) {
#if defined(__SSE2__)
        // Sixteen bytes are copied at once; an 0xFF among them ends the copy there.
        if (m_sourceEnd - in >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(window + filled), bytes);
            const int ffs = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(0xFF))));
            if (ffs == 0) {
                in += 16;
                filled += 16;
                continue;
            }
            const int before = __builtin_ctz(unsigned(ffs));
            in += before;
            filled += std::size_t(before);
        }
#endif
        // The byte here may be the last one read so far: an FF needs the next one too.
        while (m_more && m_sourceEnd - in < 2)
            readMore(in);
        if (in == m_sourceEnd) {
            m_marker = 0;
        } else if (*in != 0xFF) {
            window[filled++] = *in++;
        } else if (m_sourceEnd - in < 2) {
            m_marker = 0;
        } else if (in[1] == 0) {  // a stuffed 0xFF data byte
            window[filled++] = 0xFF;
            in += 2;
        } else {
            m_marker = in[1];  // 0xFF too: fill bytes before a marker are not plain
        }
    }
    m_source = in;
    m_filled = filled;
    if (m_marker >= 0)
        std::memset(window + filled, 0, m_window.size() - filled);
}

void HuffmanScan::readMore(const std::uint8_t*& in)
{
    // A byte left of the last piece goes just before the next one.
    const std::size_t left = std::size_t(m_sourceEnd - in);
    std::uint8_t* const piece = m_piece.data() + 1;
    if (left != 0)
        piece[-1] = *in;
    const std::size_t got = m_more->read(m_moreAt, {piece, kPiece});
    m_moreAt += got;
    if (got == 0)
        m_more = nullptr;
    in = piece - left;
    m_sourceEnd = piece + got;
}

/// The bit reader's state while an MCU is decoded: copied out of the members into locals, which
/// the compiler keeps in registers, and back once the MCU is done. Its steps are always inlined,
/// so that the copy stays in registers through them.
struct HuffmanScan::BitReader {
    const std::uint8_t* next;
    std::uint64_t bits;
    int count;

    /// Keeps 56 bits or more ready.
    [[gnu::always_inline]] void refill()
    {
        bits |= loadBigEndian(next) >> count;
        next += (63 - count) >> 3;
        count |= 56;
    }

    /// One code and its extra bits: the value it codes, and its symbol (-1 for a code the table
    /// lacks). A code the root table holds takes 25 bits at most (10 and 15 extra), so two of
    /// them follow one refill; a longer one refills first.
    [[gnu::always_inline]] int decode(const Entry* table, int& value)
    {
        Entry entry = table[bits >> (64 - kRootBits)];
        // Rare: the common codes are the short ones. Marked so the compiler keeps this branch
        // out of the coefficient loop's straight path.
        if (entry.bits == 0) [[unlikely]] {
            refill();
            entry = table[entry.more + ((bits >> (64 - 16)) & (kSubSize - 1))];
            if (entry.bits == 0)
                return -1;  // jdhuff.c: "Corrupt JPEG data: bad Huffman code"
        }
        // The code and its extra bits go at once; the extra bits are the last `size` of them,
        // which jdhuff.h's HUFF_EXTEND turns into the signed value they code (0 for size 0): a
        // leading 0 bit means a negative value, 2^size - 1 below the bits.
        //   size 3: 0..3 => -7..-4, 4..7 => 4..7
        const int mask = entry.more;
        const int raw = int(bits >> (64 - entry.bits)) & mask;
        value = raw - (raw <= mask >> 1 ? mask : 0);
        bits <<= entry.bits;
        count -= entry.bits;
        return int(entry.symbol);
    }

    /// A block's DC coefficient: its code gives the difference from the component's prediction.
    /// Expects a refill just before. False at a code the table lacks.
    [[gnu::always_inline]] bool decodeDc(const Entry* table, std::int32_t& prediction, CoefficientBlock& block)
    {
        int value = 0;
        if (decode(table, value) < 0)
            return false;
        // jdhuff.c keeps the prediction in an int and stores it as a JCOEF; a file that pushes
        // it past int's range wraps, as it does there in practice.
        prediction = std::int32_t(std::uint32_t(prediction) + std::uint32_t(value));
        block.values[0] = std::int16_t(prediction);
        return true;
    }

    /// A block's AC coefficients, in zigzag order, up to the end-of-block code or the 63rd.
    /// False at a code the table lacks or a run past the block's end.
    [[gnu::always_inline]] bool decodeAc(const Entry* table, CoefficientBlock& block)
    {
        bool refilled = false;  // since the DC code
        for (int k = 1; k < 64; ++k) {
            if (refilled)
                refill();
            refilled = !refilled;
            int value = 0;
            const int symbol = decode(table, value);
            if (symbol < 0)
                return false;
            const int run = symbol >> 4;
            if ((symbol & 15) != 0) {
                k += run;
                if (k > 63)  // libjpeg would write it to the last coefficient
                    return false;
                block.values[kNaturalOrder[std::size_t(k)]] = std::int16_t(value);
            } else {
                if (run != 15)
                    break;
                k += 15;
            }
        }
        return true;
    }
};

bool HuffmanScan::decodeMcu(CoefficientBlock* blocks)
{
    if (m_failed || m_mcusLeft <= 0)
        return false;
    if (m_restartInterval != 0 && !passRestart())
        return fail();
    if (m_marker < 0 && m_filled - std::size_t(m_next - m_window.data()) < kSlack)
        topUp();

    BitReader reader{m_next, m_bits, m_count};
    for (int b = 0; b < m_blocksPerMcu; ++b) {
        CoefficientBlock& block = blocks[b];
        // Sixteen bytes a store; a plain fill becomes rep stos, slow to start for 128 bytes.
        for (std::size_t i = 0; i < block.values.size(); i += 8)
            std::memset(&block.values[i], 0, 16);
        reader.refill();
        std::int32_t& prediction = m_prediction[std::size_t(m_componentOf[std::size_t(b)])];
        if (!reader.decodeDc(m_dcOf[std::size_t(b)], prediction, block) ||
            !reader.decodeAc(m_acOf[std::size_t(b)], block))
            return fail();
    }
    m_next = reader.next;
    m_bits = reader.bits;
    m_count = reader.count;
    // Bits taken beyond a marker: libjpeg would have read zeros there, with a warning.
    if (m_marker >= 0 && bitsRead() > std::int64_t(m_filled) * 8)
        return fail();
    --m_mcusLeft;
    return true;
}

bool HuffmanScan::passRestart()
{
    if (m_toRestart == 0) {
        if (!segmentEndsWith(0xD0 + m_nextRestart))
            return false;
        // The marker's two bytes, then a fresh window, bit reader and predictions.
        m_source += 2;
        m_marker = -1;
        m_next = m_window.data() + m_filled;
        m_bits = 0;
        m_count = 0;
        topUp();
        m_nextRestart = (m_nextRestart + 1) & 7;
        m_toRestart = m_restartInterval;
        m_prediction.fill(0);
    }
    --m_toRestart;
    return true;
}

bool HuffmanScan::fail()
{
    m_failed = true;
    return false;
}

std::int64_t HuffmanScan::bitsRead() const
{
    // Negative just after the window moved: the bits still held came from bytes before it.
    return std::int64_t(m_next - m_window.data()) * 8 - m_count;
}

bool HuffmanScan::segmentEndsWith(int marker)
{
    if (m_marker < 0)
        topUp();
    // What is left of the segment must be the padding of its last byte.
    const std::int64_t left = std::int64_t(m_filled) * 8 - bitsRead();
    return m_marker == marker && left >= 0 && left < 8;
}

bool HuffmanScan::endsCleanly()
{
    if (m_failed || m_mcusLeft != 0)
        return false;
    return segmentEndsWith(0xD9);
}

}  // namespace jpeg
