// Our reader of plain baseline scans must find exactly the coefficients libjpeg finds, and must
// give up (never guess) wherever the data is anything but plain.

#include "Oracle.h"
#include "PieceSource.h"

#include <jpeg/HuffmanScan.h>
#include <jpeg/JpegCodec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Blocks = std::vector<std::array<std::int16_t, 64>>;

/// Every block of the scan in the order HuffmanScan gives them (MCU by MCU, the components in
/// scan order, each one's blocks row by row), as libjpeg's jpeg_read_coefficients has them.
Blocks libraryBlocks(const Bytes& file)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    Blocks blocks;
    const int mcuRows = int(cinfo.MCU_rows_in_scan);
    for (int mcuRow = 0; mcuRow < mcuRows; ++mcuRow) {
        for (int mcu = 0; mcu < int(cinfo.MCUs_per_row); ++mcu) {
            for (int i = 0; i < cinfo.comps_in_scan; ++i) {
                jpeg_component_info* component = cinfo.cur_comp_info[i];
                const int h = component->MCU_width, v = component->MCU_height;
                JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                     arrays[component->component_index],
                                                                     JDIMENSION(mcuRow * v), JDIMENSION(v), FALSE);
                for (int y = 0; y < v; ++y) {
                    for (int x = 0; x < h; ++x) {
                        std::array<std::int16_t, 64> block;
                        std::copy_n(rows[y][mcu * h + x], 64, block.begin());
                        blocks.push_back(block);
                    }
                }
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return blocks;
}

/// What HuffmanScan reads from the file: its blocks while the data stays plain, and whether it
/// did so to the end marker.
struct OwnReading {
    Blocks blocks;
    bool plain = false;
};

/// Read from memory, or with `piece`, as a file read at most that many bytes at a time.
OwnReading ownBlocks(const Bytes& file, std::size_t piece = 0)
{
    PieceSource source(file, piece);
    std::optional<jpeg::Decoder> decoder;
    if (piece == 0)
        decoder.emplace(file);
    else
        decoder.emplace(source);
    decoder->startPlanes();
    const std::optional<jpeg::OwnScan> scan = decoder->ownScan();
    if (!scan)
        throw std::runtime_error("no scan of our own to read");
    EXPECT_EQ(scan->more != nullptr, piece != 0);
    jpeg::HuffmanScan reader(scan->layout, scan->data, scan->more, scan->moreAt);
    OwnReading reading;
    if (!reader.usable())
        return reading;
    std::vector<jpeg::CoefficientBlock> mcu(std::size_t(reader.blocksPerMcu()));
    for (long i = 0; i < scan->layout.mcusPerRow * scan->layout.mcuRows; ++i) {
        if (!reader.decodeMcu(mcu.data()))
            return reading;
        for (const jpeg::CoefficientBlock& block : mcu)
            reading.blocks.push_back(block.values);
    }
    reading.plain = reader.endsCleanly();
    return reading;
}

struct Case {
    const char* name;
    const char* options;
    int width, height;
    bool layerLike;
};

const Case kPlainFiles[] = {
    {"4:2:0", "-sample 2x2", 67, 45, false},
    {"4:2:2", "-sample 2x1", 61, 48, false},
    {"4:4:4", "-sample 1x1", 33, 71, false},
    {"4:4:0", "-sample 1x2", 40, 37, false},
    {"restart every MCU", "-sample 2x2 -restart 1B", 70, 50, false},
    {"restart every 3 MCUs, past 8 markers", "-sample 2x1 -restart 3B", 90, 60, false},
    {"restart every row", "-sample 2x2 -restart 1", 70, 50, false},
    {"optimised tables", "-sample 2x2 -optimize", 64, 64, false},
    {"quality 100", "-sample 1x1 -quality 100", 50, 50, false},
    {"layer-like, quality 90", "-sample 2x2 -quality 90", 200, 120, true},
    {"layer-like, optimised, quality 100", "-sample 2x2 -quality 100 -optimize", 120, 80, true},
    {"layer-like, many windows of unstuffed data", "-sample 2x2 -quality 95", 640, 400, true},
    {"many windows, restart every 2 rows", "-sample 2x2 -quality 95 -restart 2", 640, 400, true},
    {"1 x 1", "-sample 2x2", 1, 1, false},
    {"17 x 1", "-sample 2x2", 17, 1, false},
};

TEST(HuffmanScanTest, FindsTheCoefficientsLibjpegFinds)
{
    const oracle::TempDir dir;
    for (const Case& c : kPlainFiles) {
        SCOPED_TRACE(c.name);
        const oracle::Raster raster =
            c.layerLike ? oracle::layerLike(c.width, c.height, 3, 7) : oracle::photoLike(c.width, c.height, 3);
        const Bytes file = oracle::cjpeg(dir, raster, c.options);
        const Blocks library = libraryBlocks(file);
        // From memory, and from a file read in pieces: of one byte (every stuffed pair and
        // marker cut in two), around the 64 the vector copy takes, and of ordinary size.
        for (const std::size_t piece : {0, 1, 3, 63, 65, 4096}) {
            SCOPED_TRACE(piece);
            const OwnReading own = ownBlocks(file, piece);
            EXPECT_TRUE(own.plain);
            ASSERT_EQ(own.blocks.size(), library.size());
            for (std::size_t i = 0; i < library.size(); ++i)
                ASSERT_EQ(own.blocks[i], library[i]) << "block " << i;
        }
    }
}

// Where the scan's entropy-coded data starts (after the SOS segment) and ends (at the first
// marker that is not a restart marker).
std::size_t scanStart(const Bytes& file)
{
    std::size_t at = 2;
    const auto segmentLength = [&] { return 2 + (std::size_t(file[at + 2]) << 8 | file[at + 3]); };
    while (!(file[at] == 0xFF && file[at + 1] == 0xDA))
        at += segmentLength();
    return at + segmentLength();
}

std::size_t scanEnd(const Bytes& file)
{
    std::size_t at = scanStart(file);
    while (!(file[at] == 0xFF && file[at + 1] != 0x00 && (file[at + 1] < 0xD0 || file[at + 1] > 0xD7)))
        ++at;
    return at;
}

std::size_t firstRestart(const Bytes& file)
{
    for (std::size_t at = scanStart(file); at < scanEnd(file); ++at) {
        if (file[at] == 0xFF && file[at + 1] >= 0xD0 && file[at + 1] <= 0xD7)
            return at;
    }
    return 0;
}

TEST(HuffmanScanTest, GivesUpWhereTheDataIsNotPlain)
{
    const oracle::TempDir dir;
    const Bytes plain = oracle::cjpeg(dir, oracle::layerLike(64, 48, 3, 7), "-sample 2x2 -quality 90");
    const Bytes restarts = oracle::cjpeg(dir, oracle::photoLike(64, 48, 3), "-sample 2x2 -restart 1B");
    ASSERT_TRUE(ownBlocks(plain).plain);
    ASSERT_TRUE(ownBlocks(restarts).plain);
    ASSERT_NE(firstRestart(restarts), 0u);

    struct Damage {
        const char* name;
        Bytes file;
    };
    const auto edited = [](Bytes file, auto edit) {
        edit(file);
        return file;
    };
    const std::size_t end = scanEnd(plain);
    const std::size_t middle = (scanStart(plain) + end) / 2;
    const std::vector<Damage> damages = {
        {"cut short before the end marker", Bytes(plain.begin(), plain.begin() + std::ptrdiff_t(end))},
        {"cut short in the data", Bytes(plain.begin(), plain.begin() + std::ptrdiff_t(end - 40))},
        {"a data byte before the end marker",
         edited(plain, [&](Bytes& f) { f.insert(f.begin() + std::ptrdiff_t(end), 0x5A); })},
        {"a comment between the data and the end marker",
         edited(plain, [&](Bytes& f) { f.insert(f.begin() + std::ptrdiff_t(end), {0xFF, 0xFE, 0x00, 0x03, 0x41}); })},
        {"a fill byte before the end marker",
         edited(plain, [&](Bytes& f) { f.insert(f.begin() + std::ptrdiff_t(end), 0xFF); })},
        {"a restart marker the file does not use",
         edited(plain, [&](Bytes& f) { f.insert(f.begin() + std::ptrdiff_t(middle), {0xFF, 0xD0}); })},
        {"a run of ones no code has", edited(plain, [&](Bytes& f) {
             for (std::size_t i = 0; i < 8; i += 2) {
                 f[middle + i] = 0xFF;  // stuffed: 0xFF data bytes
                 f[middle + i + 1] = 0x00;
             }
         })},
        {"restart markers out of order",
         edited(restarts, [&](Bytes& f) { f[firstRestart(restarts) + 1] ^= 1; })},
        {"a restart marker missing",
         edited(restarts, [&](Bytes& f) { f.erase(f.begin() + std::ptrdiff_t(firstRestart(restarts)), f.begin() + std::ptrdiff_t(firstRestart(restarts)) + 2); })},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        for (const std::size_t piece : {0, 1, 64}) {
            SCOPED_TRACE(piece);
            EXPECT_FALSE(ownBlocks(damage.file, piece).plain);
        }
    }
}

// Tables as a DHT segment may give them, built directly: libjpeg's jpeg_make_d_derived_tbl
// refuses the bad ones before a scan starts, and so must usable(), without writing anything
// first (an over-full table's codes would reach past the lookup table).
TEST(HuffmanScanTest, RefusesTheTablesLibjpegRefuses)
{
    struct Table {
        const char* name;
        std::vector<std::pair<int, int>> counts;  // (length, codes of that length)
        bool usable;
    };
    const Table tables[] = {
        {"JPEG's standard luma DC table", {{2, 1}, {3, 5}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}, true},
        {"one code of each length up to 16", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1},
                                               {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}}, true},
        {"three 1-bit codes", {{1, 3}}, false},
        {"two 1-bit codes, the second all ones", {{1, 2}}, false},
        {"over-full at 3 bits", {{2, 3}, {3, 3}}, false},
        {"over-full past the first 10 bits", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1},
                                              {10, 1}, {11, 3}}, false},
        {"16-bit codes ending in all ones", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1},
                                             {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 2}}, false},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        jpeg::HuffmanTable table;
        int total = 0;
        for (const auto& [length, count] : t.counts) {
            table.counts[std::size_t(length)] = std::uint8_t(count);
            total += count;
        }
        for (int i = 0; i < total; ++i)
            table.symbols.push_back(std::uint8_t(i % 12));
        jpeg::ScanLayout layout;
        layout.components.push_back({});
        layout.dcTables = {table};
        layout.acTables = {table};
        layout.mcusPerRow = 1;
        layout.mcuRows = 1;
        const Bytes data = {0x00, 0xFF, 0xD9};
        EXPECT_EQ(jpeg::HuffmanScan(layout, data).usable(), t.usable);
    }
}

// The bit reader takes the data eight bytes at a time, the first byte highest, whatever the
// processor's own byte order.
TEST(HuffmanScanTest, LoadsDataBigEndian)
{
    const std::uint8_t bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x55};
    EXPECT_EQ(jpeg::loadBigEndian(bytes), 0x0123456789ABCDEFu);
    EXPECT_EQ(jpeg::loadBigEndian(bytes + 1), 0x23456789ABCDEF55u);
}

}  // namespace
