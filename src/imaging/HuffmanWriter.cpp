#include "HuffmanWriter.h"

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
            code[table.symbols[symbol]] = std::uint16_t(next);
            length[table.symbols[symbol]] = std::uint8_t(bits);
            packed[table.symbols[symbol]] = next << 8 | std::uint32_t(bits);
            ++next;
        }
        if (next > (1u << bits)) {
            valid = false;
            return;
        }
        next <<= 1;
    }
}

void HuffmanWriter::reserve(std::size_t more)
{
    if (m_used + more > m_bytes.size())
        m_bytes.resize(std::max<std::size_t>(2 * m_bytes.size(), m_used + more + 4096));
}

// The most a block can take: 64 codes of up to 16 + 10 bits, every byte stuffed.
constexpr std::size_t kMaxBlockBytes = 2 * (64 * 26 / 8 + 8);

namespace {

// The bit buffer of one block, in registers: 64 - `free` bits wait in `buffer`, and go out
// eight bytes at a time.
struct Bits {
    std::uint64_t buffer;
    int free;
    std::uint8_t* out;

    inline void put(std::uint32_t bits, int length)
    {
        free -= length;
        if (free >= 0) {
            buffer = (buffer << length) | bits;
            return;
        }
        // The first part of `bits` fills the buffer; the rest stays in its low bits.
        const std::uint64_t full = (buffer << (length + free)) | (bits >> -free);
        free += 64;
        buffer = bits;
        // A byte of all ones anywhere in the word: each goes out on its own, stuffed.
        const std::uint64_t inverted = ~full;
        if (((inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u) == 0) {
            const std::uint64_t bigEndian = __builtin_bswap64(full);
            std::memcpy(out, &bigEndian, 8);
            out += 8;
            return;
        }
        for (int shift = 56; shift >= 0; shift -= 8) {
            const std::uint8_t byte = std::uint8_t(full >> shift);
            *out++ = byte;
            if (byte == 0xFF)
                *out++ = 0;
        }
    }
};

inline int sizeOf(int value) { return value == 0 ? 0 : 32 - __builtin_clz(unsigned(value < 0 ? -value : value)); }

}  // namespace

bool HuffmanWriter::writeBlock(const DctBlock& block, std::uint64_t nonzero, int& lastDc, const HuffmanCodes& dc,
                               const HuffmanCodes& ac)
{
    const int diff = block[0] - lastDc;
    const int dcSize = sizeOf(diff);
    if (dcSize > 11 || dc.length[std::size_t(dcSize)] == 0)
        return false;
    reserve(kMaxBlockBytes);
    Bits bits{m_buffer, 64 - m_count, m_bytes.data() + m_used};

    // A negative value is sent as value - 1 in its size's bits (its one's complement).
    const std::uint32_t dcCode = dc.packed[std::size_t(dcSize)];
    bits.put(((dcCode >> 8) << dcSize) | (std::uint32_t(diff - (diff < 0)) & ((1u << dcSize) - 1)),
             int(dcCode & 0xFF) + dcSize);
    lastDc = block[0];

    int last = 0;  // zigzag position of the last coefficient coded
    bool codable = true;
    for (std::uint64_t rest = nonzero; rest != 0; rest &= rest - 1) {
        const int k = std::countr_zero(rest);
        int run = k - last - 1;
        while (run >= 16) {  // ZRL: sixteen zeros
            bits.put(ac.packed[0xF0] >> 8, int(ac.packed[0xF0] & 0xFF));
            run -= 16;
        }
        const int value = block[kNaturalOrder[std::size_t(k)]];
        const int size = sizeOf(value);
        if (size > 10) {
            codable = false;
            break;
        }
        const std::uint32_t code = ac.packed[std::size_t(run << 4 | size)];
        bits.put(((code >> 8) << size) | (std::uint32_t(value - (value < 0)) & ((1u << size) - 1)),
                 int(code & 0xFF) + size);
        last = k;
    }
    if (codable && last != 63)
        bits.put(ac.packed[0x00] >> 8, int(ac.packed[0x00] & 0xFF));  // EOB
    m_buffer = bits.buffer;
    m_count = 64 - bits.free;
    m_used = std::size_t(bits.out - m_bytes.data());
    return codable;
}

void HuffmanWriter::flush()
{
    const int pad = (8 - m_count % 8) % 8;
    m_buffer = (m_buffer << pad) | ((1u << pad) - 1);
    m_count += pad;
    reserve(2 * std::size_t(m_count / 8));
    while (m_count >= 8) {
        m_count -= 8;
        const std::uint8_t byte = std::uint8_t(m_buffer >> m_count);
        m_bytes[m_used++] = byte;
        if (byte == 0xFF)
            m_bytes[m_used++] = 0;
    }
    m_buffer = 0;
}

std::vector<std::uint8_t> HuffmanWriter::takeBytes()
{
    std::vector<std::uint8_t> bytes(m_bytes.begin(), m_bytes.begin() + std::ptrdiff_t(m_used));
    m_used = 0;
    return bytes;
}

}  // namespace jpeg
