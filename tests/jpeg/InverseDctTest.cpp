// One row of the accurate inverse DCT must be the row the library's own transform gives, or be
// declined; blocks as photographs have them must never be declined.

#include "Oracle.h"
#include "../IsaPaths.h"

#include <jpeg/HuffmanScan.h>
#include <jpeg/InverseDct.h>
#include <jpeg/JpegCodec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using Rows = std::array<std::array<std::uint8_t, 8>, 8>;

// The row transform a row at a time and for several rows; the tests take each under every
// instruction set the processor has (forEachIsa).
using RowTransform = bool (*)(const std::int16_t*, const jpeg::DctMultipliers&, int, std::uint8_t*);
// Pairs a row transform with the name that failure messages print, so a wrong row says which entry
// point gave it.
struct Version {
    const char* name;
    RowTransform transform;
};
// inverseDctRows, which shares its checks between rows, is taken here a row at a time, and
// for whole blocks below.
bool oneOfRows(const std::int16_t* coefficients, const jpeg::DctMultipliers& multipliers, int row, std::uint8_t* out)
{
    // Every row pointer but the asked one stays null, and the mask 1u << row selects only that
    // row; for row 3 the mask is 0x08, so inverseDctRows may write through rows[3] alone.
    std::array<std::uint8_t*, 8> rows{};
    rows[std::size_t(row)] = out;
    return jpeg::inverseDctRows(coefficients, multipliers, 1u << row, rows.data(), 0);
}
// Each test runs both entry points on every row, so the single-row transform and the multi-row one
// must agree with the library and with each other.
const std::vector<Version> kVersions = {{"one row", jpeg::inverseDctRow}, {"rows", oneOfRows}};

// Every row of the block at once, or nullopt when declined.
std::optional<Rows> allRows(const jpeg::CoefficientBlock& block, const jpeg::DctMultipliers& multipliers)
{
    Rows rows{};
    std::array<std::uint8_t*, 8> pointers;
    for (std::size_t r = 0; r < 8; ++r)
        pointers[r] = rows[r].data();
    // The mask 0xFF asks for all eight rows at once; a decline becomes nullopt, which never equals
    // a Rows value, so an ASSERT_EQ against the library fails on it.
    if (!jpeg::inverseDctRows(block.values.data(), multipliers, 0xFF, pointers.data(), 0))
        return std::nullopt;
    return rows;
}

// The library's own transform of many blocks at once, through its public interface only: the
// blocks are written as the coefficients of a grayscale picture, quantised with `multipliers`,
// which libjpeg then decodes with the accurate integer IDCT. Arithmetic coding with a restart
// per block takes coefficients of any 16-bit size (Huffman coding stops at 11 bits). A grey
// picture's rows are the transform's output as it is.
std::vector<Rows> libraryRows(const std::vector<jpeg::CoefficientBlock>& blocks, const std::array<std::int16_t, 64>& multipliers)
{
    // The library's blocks sit 64 to a picture row; the rows of blocks round up, so 130 blocks
    // give 3 rows, 192 places, and the last 62 places are filled with zero blocks.
    constexpr JDIMENSION kBlocksWide = 64;
    const JDIMENSION blocksHigh = JDIMENSION((blocks.size() + kBlocksWide - 1) / kBlocksWide);
    jpeg_error_mgr errors;
    jpeg_compress_struct out{};
    // libjpeg's standard error handler ends the program on a fault, so nothing here checks return
    // codes.
    out.err = jpeg_std_error(&errors);
    jpeg_create_compress(&out);
    unsigned char* file = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &file, &size);
    // The picture is exactly whole blocks in both directions, so no block holds edge padding and
    // every output row belongs to one block.
    out.image_width = 8 * kBlocksWide;
    out.image_height = 8 * blocksHigh;
    out.input_components = 1;
    out.in_color_space = JCS_GRAYSCALE;
    // jpeg_set_defaults resets the coding choices and the quantisation tables, so arithmetic
    // coding, the restart interval and the table values must be set after it.
    jpeg_set_defaults(&out);
    out.arith_code = TRUE;
    out.restart_interval = 1;
    // libjpeg scales each coefficient by its quantisation value before the IDCT, so giving it the
    // same table that built our DctMultipliers makes both transforms see the same products.
    for (int i = 0; i < DCTSIZE2; ++i)
        out.quant_tbl_ptrs[0]->quantval[i] = UINT16(multipliers[std::size_t(i)]);
    jvirt_barray_ptr coefficients[1] = {
        (*out.mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(&out), JPOOL_IMAGE, TRUE, kBlocksWide, blocksHigh, 1)};
    // The block array is only realised inside jpeg_write_coefficients, so it can be filled only
    // after this call and before jpeg_finish_compress.
    jpeg_write_coefficients(&out, coefficients);
    for (JDIMENSION y = 0; y < blocksHigh; ++y) {
        JBLOCKARRAY row = (*out.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&out), coefficients[0], y, 1, TRUE);
        for (JDIMENSION x = 0; x < kBlocksWide; ++x) {
            const std::size_t n = std::size_t(y * kBlocksWide + x);
            for (int i = 0; i < DCTSIZE2; ++i)
                row[0][x][i] = n < blocks.size() ? blocks[n].values[std::size_t(i)] : 0;
        }
    }
    // Finishing writes the whole file into the buffer jpeg_mem_dest allocated, which std::free
    // releases once the decode is done.
    jpeg_finish_compress(&out);
    jpeg_destroy_compress(&out);

    jpeg_decompress_struct in{};
    in.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, file, size);
    jpeg_read_header(&in, TRUE);
    // jpeg_read_header sets the default decoding choices, so the accurate integer IDCT must be
    // chosen between it and jpeg_start_decompress.
    in.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&in);
    // A single grayscale component gives one byte per pixel, so the picture is width times height
    // bytes.
    std::vector<std::uint8_t> picture(std::size_t(in.output_width) * in.output_height);
    while (in.output_scanline < in.output_height) {
        JSAMPROW row = picture.data() + std::size_t(in.output_scanline) * in.output_width;
        jpeg_read_scanlines(&in, &row, 1);
    }
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    std::free(file);

    std::vector<Rows> result(blocks.size());
    for (std::size_t n = 0; n < blocks.size(); ++n) {
        for (std::size_t r = 0; r < 8; ++r) {
            // Block n lies at block row n / 64 and column n % 64; for n = 70 and r = 2 that is
            // picture row 10, starting at byte 48 of that row.
            const std::size_t y = 8 * (n / kBlocksWide) + r;
            std::copy_n(picture.data() + y * 8 * kBlocksWide + 8 * (n % kBlocksWide), 8, result[n][r].data());
        }
    }
    return result;
}

// Every block of real files, photographs and layers, at the qualities files come in.
TEST(InverseDctTest, RowsOfRealBlocksAreTheLibrarys)
{
    const oracle::TempDir dir;
    for (const char* quality : {"-quality 100", "-quality 90", "-quality 75", "-quality 50"}) {
        for (const bool layer : {false, true}) {
            SCOPED_TRACE(std::string(quality) + (layer ? ", layer" : ", photograph"));
            const oracle::Raster raster = layer ? oracle::layerLike(96, 80, 6, 9) : oracle::photoLike(96, 80, 3);
            // -sample 2x2 gives 4:2:0 files, so an MCU holds four luma blocks and one of each
            // chroma component.
            const std::vector<std::uint8_t> file = oracle::cjpeg(dir, raster, std::string("-sample 2x2 ") + quality);
            jpeg::Decoder decoder(file);
            decoder.startPlanes();
            const std::optional<jpeg::OwnScan> scan = decoder.ownScan();
            ASSERT_TRUE(scan);
            std::vector<int> componentOf;
            for (const jpeg::ScanLayout::Component& component : scan->layout.components)
                componentOf.insert(componentOf.end(), std::size_t(component.hBlocks * component.vBlocks), component.index);
            std::array<jpeg::DctMultipliers, 3> multipliers;
            const jpeg::PlaneLayout planes = decoder.planeLayout();
            for (int c = 0; c < 3; ++c)
                multipliers[std::size_t(c)] = jpeg::DctMultipliers(planes.components[std::size_t(c)].dctMultipliers);

            jpeg::HuffmanScan reader(scan->layout, scan->data);
            std::vector<jpeg::CoefficientBlock> mcu(componentOf.size());
            std::array<std::vector<jpeg::CoefficientBlock>, 3> blocks;
            // Decodes every MCU of the scan and files each of its blocks under its component,
            // keeping their order within each component.
            for (long n = 0; n < scan->layout.mcusPerRow * scan->layout.mcuRows; ++n) {
                ASSERT_TRUE(reader.decodeMcu(mcu.data()));
                for (std::size_t b = 0; b < mcu.size(); ++b)
                    blocks[std::size_t(componentOf[b])].push_back(mcu[b]);
            }
            for (int c = 0; c < 3; ++c) {
                const std::vector<jpeg::CoefficientBlock>& those = blocks[std::size_t(c)];
                // The library's rows do not depend on the instruction set, so they are computed
                // once per component, outside forEachIsa.
                const std::vector<Rows> library = libraryRows(those, planes.components[std::size_t(c)].dctMultipliers);
                forEachIsa([&] {
                    for (std::size_t b = 0; b < those.size(); ++b) {
                        // A whole real block must be accepted: a decline yields nullopt and fails
                        // this equality.
                        ASSERT_EQ(allRows(those[b], multipliers[std::size_t(c)]), library[b]) << "component " << c << ", block " << b;
                        for (const Version& version : kVersions) {
                            for (int r = 0; r < 8; ++r) {
                                std::array<std::uint8_t, 8> ours{};
                                // Real blocks may not be declined row by row either, so a false
                                // return is a failure here, not a skip.
                                ASSERT_TRUE(version.transform(those[b].values.data(), multipliers[std::size_t(c)], r, ours.data()))
                                    << version.name << ", component " << c << ", block " << b << ", row " << r;
                                ASSERT_EQ(ours, library[b][std::size_t(r)])
                                    << version.name << ", component " << c << ", block " << b << ", row " << r;
                            }
                        }
                    }
                });
            }
        }
    }
}

// One kind of made-up block: how far its DC and AC values range and how many AC places are drawn.
struct Blocks {
    const char* name;
    int dcRange;  // coefficients drawn from -range..range
    int acRange;
    int acCount;  // AC coefficients set, at random places
};

const Blocks kBlocks[] = {
    {"small", 120, 12, 10},
    {"dense", 60, 30, 63},
    {"large", 1000, 300, 40},
    {"near the 16-bit limits", 8191, 8191, 63},
    {"far beyond them", 32767, 32767, 63},
};

// Blocks no photograph has: the row is the library's, or declined.
TEST(InverseDctTest, RowOfAnyBlockIsTheLibrarysOrDeclined)
{
    const oracle::TempDir dir;
    std::mt19937 random(5);
    for (const char* quality : {"-quality 100", "-quality 50", "-quality 5"}) {
        SCOPED_TRACE(quality);
        const std::vector<std::uint8_t> file =
            oracle::cjpeg(dir, oracle::photoLike(16, 16, 3), std::string("-sample 2x2 ") + quality);
        jpeg::Decoder decoder(file);
        decoder.startPlanes();
        const jpeg::PlaneLayout planes = decoder.planeLayout();
        for (int component = 0; component < 2; ++component) {
            const std::array<std::int16_t, 64>& table = planes.components[std::size_t(component)].dctMultipliers;
            const jpeg::DctMultipliers multipliers(table);
            for (const Blocks& kind : kBlocks) {
                SCOPED_TRACE(kind.name);
                std::vector<jpeg::CoefficientBlock> blocks(400);
                for (jpeg::CoefficientBlock& block : blocks) {
                    // acCount counts draws, not distinct places; a place drawn twice keeps its
                    // last value, so a block may hold fewer nonzero AC values than acCount.
                    block.values[0] = std::int16_t(std::uniform_int_distribution<int>(-kind.dcRange, kind.dcRange)(random));
                    for (int i = 0; i < kind.acCount; ++i) {
                        const int at = std::uniform_int_distribution<int>(1, 63)(random);
                        block.values[std::size_t(at)] =
                            std::int16_t(std::uniform_int_distribution<int>(-kind.acRange, kind.acRange)(random));
                    }
                }
                const std::vector<Rows> library = libraryRows(blocks, table);
                // Counts accepted rows over every instruction set and both entry points, so the
                // report shows how many rows were taken rather than declined.
                int taken = 0;
                forEachIsa([&] {
                    for (std::size_t n = 0; n < blocks.size(); ++n) {
                        // A declined whole block is allowed here; only an accepted one is
                        // compared.
                        if (const std::optional<Rows> whole = allRows(blocks[n], multipliers)) {
                            ASSERT_EQ(*whole, library[n]) << "whole block " << n;
                        }
                        for (const Version& version : kVersions) {
                            for (int r = 0; r < 8; ++r) {
                                std::array<std::uint8_t, 8> ours{};
                                if (version.transform(blocks[n].values.data(), multipliers, r, ours.data())) {
                                    ++taken;
                                    ASSERT_EQ(ours, library[n][std::size_t(r)]) << version.name << ", block " << n << ", row " << r;
                                }
                            }
                        }
                    }
                });
                // Records the count under the quality and the kind of block, so each combination
                // has its own figure in the test report.
                RecordProperty(std::string(quality) + " " + kind.name, taken);
            }
        }
    }
}

}  // namespace
