// One row of the accurate inverse DCT must be the row the library's own transform gives, or be
// declined; blocks as photographs have them must never be declined.

#include "Oracle.h"

#include <imaging/HuffmanScan.h>
#include <imaging/InverseDct.h>
#include <imaging/JpegCodec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>

namespace {

using Rows = std::array<std::array<std::uint8_t, 8>, 8>;

// The version the processor takes (AVX2 where it has it) and the one without.
using RowTransform = bool (*)(const std::int16_t*, const jpeg::DctMultipliers&, int, std::uint8_t*);
// Pairs a name, used only in failure messages, with one row transform; a transform gets the
// block's 64 coefficients, its component's multipliers, a row 0..7 and eight output bytes, and
// returns false to decline the row.
struct Version {
    const char* name;
    RowTransform transform;
};
// Every block is run through both entries, so the processor-chosen path and the SSE2 path are each
// held to the library's result.
const Version kVersions[] = {{"chosen", jpeg::inverseDctRow}, {"SSE2", jpeg::inverseDctRowSse2}};

// Reference rows: the decoder's own inverse transform fills all eight rows of the block through an
// array of row pointers, one per row of the result.
Rows libraryRows(jpeg::Decoder& decoder, int component, const jpeg::CoefficientBlock& block)
{
    Rows rows;
    std::array<std::uint8_t*, 8> pointers;
    for (int r = 0; r < 8; ++r)
        pointers[std::size_t(r)] = rows[std::size_t(r)].data();
    decoder.inverseDct(component, block, pointers.data(), 0);
    return rows;
}

// Every block of real files, photographs and layers, at the qualities files come in.
TEST(InverseDctTest, RowsOfRealBlocksAreTheLibrarys)
{
    // Holds the files cjpeg writes while the test runs.
    const oracle::TempDir dir;
    for (const char* quality : {"-quality 100", "-quality 90", "-quality 75", "-quality 50"}) {
        for (const bool layer : {false, true}) {
            SCOPED_TRACE(std::string(quality) + (layer ? ", layer" : ", photograph"));
            const oracle::Raster raster = layer ? oracle::layerLike(96, 80, 6, 9) : oracle::photoLike(96, 80, 3);
            // With -sample 2x2 an MCU holds four luminance blocks and one block for each chroma
            // component, six blocks in all.
            const std::vector<std::uint8_t> file = oracle::cjpeg(dir, raster, std::string("-sample 2x2 ") + quality);
            jpeg::Decoder decoder(file);
            // startPlanes must run before ownScan, which is asserted to yield a scan before its
            // layout and data are used.
            decoder.startPlanes();
            const std::optional<jpeg::OwnScan> scan = decoder.ownScan();
            ASSERT_TRUE(scan);
            std::vector<int> componentOf;
            // componentOf maps each block slot of an MCU to its component, hBlocks * vBlocks slots
            // per component in layout order; for 2x2 sampling that is four slots of the first
            // component and one each of the other two.
            for (const jpeg::ScanLayout::Component& component : scan->layout.components)
                componentOf.insert(componentOf.end(), std::size_t(component.hBlocks * component.vBlocks), component.index);
            // Multipliers are built once per component and shared by every block of that
            // component.
            std::array<jpeg::DctMultipliers, 3> multipliers;
            for (int c = 0; c < 3; ++c)
                multipliers[std::size_t(c)] = jpeg::DctMultipliers(decoder.dctMultipliers(c));

            // The reader decodes the entropy-coded data one MCU at a time into mcu, one
            // CoefficientBlock per slot.
            jpeg::HuffmanScan reader(scan->layout, scan->data);
            std::vector<jpeg::CoefficientBlock> mcu(componentOf.size());
            // The scan holds mcusPerRow * mcuRows MCUs; a 96 x 80 picture with 16 x 16 MCUs gives
            // 6 * 5 = 30.
            for (long n = 0; n < scan->layout.mcusPerRow * scan->layout.mcuRows; ++n) {
                ASSERT_TRUE(reader.decodeMcu(mcu.data()));
                for (std::size_t b = 0; b < mcu.size(); ++b) {
                    const int c = componentOf[b];
                    const Rows library = libraryRows(decoder, c, mcu[b]);
                    for (const Version& version : kVersions) {
                        for (int r = 0; r < 8; ++r) {
                            std::array<std::uint8_t, 8> ours{};
                            // Blocks from real files must never be declined, so a false return
                            // fails the test just as a wrong row does.
                            ASSERT_TRUE(version.transform(mcu[b].values.data(), multipliers[std::size_t(c)], r, ours.data()))
                                << version.name << ", MCU " << n << ", block " << b << ", row " << r;
                            ASSERT_EQ(ours, library[std::size_t(r)])
                                << version.name << ", MCU " << n << ", block " << b << ", row " << r;
                        }
                    }
                }
            }
        }
    }
}

struct Blocks {
    const char* name;
    // The DC coefficient is drawn from -dcRange..dcRange, each AC one from -acRange..acRange.
    int dcRange;  // coefficients drawn from -range..range
    int acRange;
    // Positions are drawn from 1..63 with repeats allowed, so a later draw can overwrite an
    // earlier one and fewer than acCount AC coefficients may end up set.
    int acCount;  // AC coefficients set, at random places
};

// The ranges climb from modest values to 32767, the largest int16, so the casts below never wrap.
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
    // A fixed seed gives the same blocks on every run, so a failure can be reproduced.
    std::mt19937 random(5);
    // Lower qualities give larger quantisation values, and so larger dequantised inputs to the
    // transform.
    for (const char* quality : {"-quality 100", "-quality 50", "-quality 5"}) {
        SCOPED_TRACE(quality);
        const std::vector<std::uint8_t> file =
            oracle::cjpeg(dir, oracle::photoLike(16, 16, 3), std::string("-sample 2x2 ") + quality);
        jpeg::Decoder decoder(file);
        decoder.startPlanes();
        // cjpeg gives both chroma components the same table by default, so components 0 and 1
        // reach both tables.
        for (int component = 0; component < 2; ++component) {
            const jpeg::DctMultipliers multipliers(decoder.dctMultipliers(component));
            for (const Blocks& kind : kBlocks) {
                SCOPED_TRACE(kind.name);
                int taken = 0;
                for (int n = 0; n < 400; ++n) {
                    jpeg::CoefficientBlock block;
                    block.values[0] = std::int16_t(std::uniform_int_distribution<int>(-kind.dcRange, kind.dcRange)(random));
                    for (int i = 0; i < kind.acCount; ++i) {
                        const int at = std::uniform_int_distribution<int>(1, 63)(random);
                        block.values[std::size_t(at)] =
                            std::int16_t(std::uniform_int_distribution<int>(-kind.acRange, kind.acRange)(random));
                    }
                    // The reference is taken once per block and shared by both versions.
                    const Rows library = libraryRows(decoder, component, block);
                    for (const Version& version : kVersions) {
                        for (int r = 0; r < 8; ++r) {
                            std::array<std::uint8_t, 8> ours{};
                            // A declined row is allowed here; only rows a version accepts are
                            // compared.
                            if (version.transform(block.values.data(), multipliers, r, ours.data())) {
                                ++taken;
                                ASSERT_EQ(ours, library[std::size_t(r)]) << version.name << ", block " << n << ", row " << r;
                            }
                        }
                    }
                }
                // taken counts accepted rows over both versions and all eight rows, so it lies
                // between 0 and 400 * 2 * 8 = 6400; recording it shows how often each kind of
                // block is taken.
                RecordProperty(std::string(quality) + " " + kind.name, taken);
            }
        }
    }
}

}  // namespace
