#pragma once

#include <base/Bytes.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

/// Our own reader of a baseline JPEG scan's entropy-coded data, for the one kind of file the
/// program reads in bulk: a single interleaved, Huffman-coded, sequential scan. It decodes
/// exactly the coefficients libjpeg's jdhuff.c decodes, and only as long as the data is plain:
/// every code known, every block within its 64 coefficients, each restart marker where it
/// belongs, and the image's end marker right after the last MCU. At anything else (where
/// libjpeg would warn, fill in zeros or go on reading markers) it stops and says so, and the
/// caller hands the file to libjpeg from the start.
namespace jpeg {

/// The eight bytes from p as one number, the first byte highest: how the bit reader takes
/// entropy-coded data, on a processor of either byte order.
inline std::uint64_t loadBigEndian(const std::uint8_t* p)
{
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap64(word);
    else
        return word;
}

using base::ByteSource;

/// A Huffman table as a DHT segment gives it.
struct HuffmanTable {
    std::array<std::uint8_t, 17> counts{};  // counts[n]: codes of n bits (counts[0] unused)
    std::vector<std::uint8_t> symbols;      // in code order
};

/// How the scan is laid out, as libjpeg worked it out from the headers.
struct ScanLayout {
    struct Component {
        int hBlocks = 1;  // blocks across and down in one MCU
        int vBlocks = 1;
        int dcTable = 0;  // indexes into dcTables / acTables
        int acTable = 0;
        int index = 0;  // the frame's component this is
    };
    std::vector<Component> components;  // in scan order
    std::vector<HuffmanTable> dcTables;
    std::vector<HuffmanTable> acTables;
    long mcusPerRow = 0;
    long mcuRows = 0;
    unsigned restartInterval = 0;  // MCUs between restart markers; 0 for none
};

/// One block's coefficients in natural (row by row) order, not dequantised. Aligned as
/// libjpeg's SIMD inverse DCTs load a block.
struct alignas(32) CoefficientBlock {
    std::array<std::int16_t, 64> values{};
};

class HuffmanScan {
public:
    static constexpr int kMaxBlocksPerMcu = 10;

    /// `data` starts with the scan's first entropy-coded byte and runs to the end of the file;
    /// or, with `more`, the file goes on there from offset `moreAt`.
    HuffmanScan(const ScanLayout& layout, std::span<const std::uint8_t> data, ByteSource* more = nullptr,
                std::uint64_t moreAt = 0);

    /// Whether the layout and tables can be taken at all (libjpeg refuses the tables that
    /// cannot, before the scan starts).
    bool usable() const { return m_usable; }
    int blocksPerMcu() const { return m_blocksPerMcu; }

    /// Decodes the next MCU into blocks[0 .. blocksPerMcu() - 1], component by component, each
    /// component's blocks row by row. False when the data is not plain; nothing is decoded
    /// after that.
    bool decodeMcu(CoefficientBlock* blocks);

    /// After the last MCU: whether the image's end marker follows directly, so that libjpeg
    /// would have found nothing more to read.
    bool endsCleanly();

private:
    // Codes of up to kRootBits bits are found with one look at the next kRootBits bits; longer
    // ones (up to 16) through a second table for their first kRootBits bits.
    static constexpr int kRootBits = 10;
    static constexpr int kSubBits = 16 - kRootBits;
    struct Entry {
        std::uint8_t bits = 0;    // the code's length and its extra bits; 0: a code longer
                                  // than kRootBits, see `sub`
        std::uint8_t symbol = 0;  // run << 4 | size (DC: the size)
        std::uint16_t more = 0;   // of a code longer than kRootBits: where the second table
                                  // for its first kRootBits bits starts; of the others: the
                                  // mask of the extra bits, 2^size - 1
    };
    // The root table's 2^kRootBits entries, then the second tables: first one for the prefixes
    // no code begins with, all of whose entries have 0 bits.
    using Table = std::vector<Entry>;
    static constexpr std::size_t kRootSize = std::size_t(1) << kRootBits;
    static constexpr std::size_t kSubSize = std::size_t(1) << kSubBits;
    static bool build(const HuffmanTable& source, bool dc, Table& table);

    // The entropy-coded bytes with byte stuffing taken out, a window at a time, so that the
    // bit reader takes eight bytes at once without looking at them. Past the point where a
    // marker stopped the window come zeros.
    static constexpr std::size_t kWindow = 16384;
    // More than one MCU can take (10 blocks of 64 codes of 16 bits with 15 extra bits), and
    // the eight bytes a refill reads ahead.
    static constexpr std::size_t kSlack = 4096;
    void topUp();
    // The source is read in pieces of kPiece bytes, each read when at most one byte is left of
    // the last: so a stuffed pair or a marker is never cut in two.
    static constexpr std::size_t kPiece = 65536;
    void readMore(const std::uint8_t*& in);
    struct BitReader;
    /// Every restartInterval MCUs the segment must end with the next restart marker; the data
    /// after it starts afresh. False when it does not.
    bool passRestart();
    /// Nothing is decoded after this; false, for the caller to return.
    bool fail();
    /// Bits of the window used so far.
    std::int64_t bitsRead() const;
    bool segmentEndsWith(int marker);

    std::vector<Table> m_dc;
    std::vector<Table> m_ac;
    std::array<const Entry*, kMaxBlocksPerMcu> m_dcOf{};
    std::array<const Entry*, kMaxBlocksPerMcu> m_acOf{};
    std::array<int, kMaxBlocksPerMcu> m_componentOf{};
    std::array<std::int32_t, 4> m_prediction{};
    int m_blocksPerMcu = 0;
    bool m_usable = true;
    bool m_failed = false;

    unsigned m_restartInterval = 0;
    unsigned m_toRestart = 0;
    int m_nextRestart = 0;
    long m_mcusLeft = 0;

    const std::uint8_t* m_source = nullptr;  // the first byte not yet in the window
    const std::uint8_t* m_sourceEnd = nullptr;
    ByteSource* m_more = nullptr;  // null once it has ended
    std::uint64_t m_moreAt = 0;
    std::vector<std::uint8_t> m_piece;
    int m_marker = -1;  // the marker the window stops at, -1 while none; 0 for the data's end
    std::vector<std::uint8_t> m_window;
    std::size_t m_filled = 0;  // bytes of data in the window

    // The bits not yet used lie at the top of m_bits, m_count of them; below them m_bits holds
    // the first bits of the byte at m_next, which the next refill ORs in again.
    const std::uint8_t* m_next = nullptr;
    std::uint64_t m_bits = 0;
    int m_count = 0;
};

}  // namespace jpeg
