// Our layer file coder against libjpeg's: the transform, the quantiser and the whole scan.

#include "../../IsaPaths.h"

#include <jpeg/ForwardDct.h>
#include <jpeg/HuffmanWriter.h>
#include <layers/codec/LayerScanEncoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace {

using Plane = std::vector<std::vector<std::uint8_t>>;

enum class Content { White, Noise, Extremes, LayerRows, WhiteSpans };

// Plane samples of each kind; `white` is the component's white (255 luma, 128 chroma).
std::uint8_t sampleOf(Content content, int y, int x, std::uint8_t white, std::mt19937& random)
{
    const std::uint8_t noise = std::uint8_t(random());
    switch (content) {
    case Content::White: return white;
    case Content::Noise: return noise;
    case Content::Extremes: return (x + y) % 2 ? 255 : 0;
    case Content::LayerRows: return y % 5 == 2 ? noise : white;
    case Content::WhiteSpans: return y % 3 == 0 && (x / 8) % 3 != 0 ? noise : white;
    }
    return white;
}

struct Planes {
    Plane luma, cb, cr;
};

Planes makePlanes(int lumaWidth, int chromaWidth, int rows, Content content, unsigned seed)
{
    std::mt19937 random(seed);
    Planes planes;
    const auto fill = [&](Plane& plane, int width, int height, std::uint8_t white) {
        plane.assign(std::size_t(height), std::vector<std::uint8_t>(std::size_t(width)));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                plane[std::size_t(y)][std::size_t(x)] = sampleOf(content, y, x, white, random);
        }
    };
    fill(planes.luma, lumaWidth, rows, 255);
    fill(planes.cb, chromaWidth, rows / 2, 128);
    fill(planes.cr, chromaWidth, rows / 2, 128);
    return planes;
}

// Feeds the planes 16 rows at a time, taking the bytes as they come every other group.
template <typename Encoder>
std::vector<std::uint8_t> encode(Encoder& encoder, const Planes& planes)
{
    std::vector<std::uint8_t> file;
    const int rows = int(planes.luma.size());
    for (int top = 0; top < rows; top += 16) {
        std::array<const std::uint8_t*, 16> y;
        std::array<const std::uint8_t*, 8> u, v;
        for (int i = 0; i < 16; ++i)
            y[std::size_t(i)] = planes.luma[std::size_t(top + i)].data();
        for (int i = 0; i < 8; ++i) {
            u[std::size_t(i)] = planes.cb[std::size_t(top / 2 + i)].data();
            v[std::size_t(i)] = planes.cr[std::size_t(top / 2 + i)].data();
        }
        encoder.writePlanes({y.data(), u.data(), v.data()});
        if (top / 16 % 2 == 1) {
            const std::vector<std::uint8_t> bytes = encoder.takeBytes();
            file.insert(file.end(), bytes.begin(), bytes.end());
        }
    }
    const std::vector<std::uint8_t> rest = encoder.finish();
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

const char* nameOf(Content content)
{
    switch (content) {
    case Content::White: return "white";
    case Content::Noise: return "noise";
    case Content::Extremes: return "extremes";
    case Content::LayerRows: return "layer rows";
    case Content::WhiteSpans: return "white spans";
    }
    return "?";
}

TEST(LayerScanEncoder, WritesLibjpegsBytes)
{
    // Odd block counts bring dummy blocks on the right and below; extremes give long codes
    // and many 0xFF bytes to stuff.
    // 600 wide is several of the encoder's chunks of MCUs, the last one short, with a dummy
    // block at its end.
    const std::array<std::pair<int, int>, 10> sizes{{{1, 1}, {8, 8}, {15, 17}, {16, 16}, {17, 33}, {37, 37},
                                                     {100, 20}, {255, 3}, {130, 71}, {600, 40}}};
    for (const auto& [width, height] : sizes) {
        for (Content content : {Content::White, Content::Noise, Content::Extremes, Content::LayerRows,
                                Content::WhiteSpans}) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", " + nameOf(content));
            layers::LayerScanEncoder ours(width, height);
            ASSERT_FALSE(ours.usesLibrary());
            jpeg::Encoder library(width, height, jpeg::EncoderInput::Planes420);
            ASSERT_EQ(ours.lumaPlaneWidth(), library.lumaPlaneWidth());
            ASSERT_EQ(ours.chromaPlaneWidth(), library.chromaPlaneWidth());
            const int rows = (height + 15) / 16 * 16;
            const Planes planes = makePlanes(ours.lumaPlaneWidth(), ours.chromaPlaneWidth(), rows, content,
                                             unsigned(width * 1000 + height));
            EXPECT_EQ(encode(ours, planes), encode(library, planes));
        }
    }
}

TEST(LayerScanEncoder, LibraryCoderWritesTheSameFile)
{
    const Planes planes = makePlanes(40, 24, 48, Content::LayerRows, 7);
    layers::LayerScanEncoder ours(37, 45);
    layers::LayerScanEncoder library(37, 45, layers::LayerScanEncoder::Coder::Library);
    EXPECT_TRUE(library.usesLibrary());
    EXPECT_EQ(encode(ours, planes), encode(library, planes));
}

TEST(LayerScanEncoder, FinishingBeforeTheLastRowsIsLibjpegsFault)
{
    layers::LayerScanEncoder ours(16, 40);
    const Planes planes = makePlanes(16, 8, 16, Content::Noise, 3);
    std::array<const std::uint8_t*, 16> y;
    std::array<const std::uint8_t*, 8> u, v;
    for (int i = 0; i < 16; ++i)
        y[std::size_t(i)] = planes.luma[std::size_t(i)].data();
    for (int i = 0; i < 8; ++i) {
        u[std::size_t(i)] = planes.cb[std::size_t(i)].data();
        v[std::size_t(i)] = planes.cr[std::size_t(i)].data();
    }
    ours.writePlanes({y.data(), u.data(), v.data()});
    try {
        ours.finish();
        FAIL() << "no error";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.code(), JERR_TOO_LITTLE_DATA);
    }
}

// The library's quantised coefficients of every block, read back from its file.
std::vector<std::vector<jpeg::DctBlock>> libraryCoefficients(const std::vector<std::uint8_t>& file)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    std::vector<std::vector<jpeg::DctBlock>> components(3);
    if (cinfo.num_components != 3)
        return components;
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        for (JDIMENSION row = 0; row < info.height_in_blocks; ++row) {
            JBLOCKARRAY blocks = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], row, 1, FALSE);
            for (JDIMENSION column = 0; column < info.width_in_blocks; ++column) {
                jpeg::DctBlock block;
                for (int i = 0; i < 64; ++i)
                    block[std::size_t(i)] = blocks[0][column][i];
                components[std::size_t(c)].push_back(block);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return components;
}

TEST(ForwardDct, TransformAndQuantiserGiveLibjpegsCoefficients)
{
    const int width = 64, height = 48;
    const jpeg::EncoderPrelude prelude = jpeg::Encoder::prelude(width, height);
    ASSERT_TRUE(prelude.plain);
    const jpeg::Quantiser luma(prelude.quantTables[0]), chroma(prelude.quantTables[1]);
    for (Content content : {Content::Noise, Content::Extremes, Content::LayerRows, Content::WhiteSpans}) {
        SCOPED_TRACE(nameOf(content));
        const Planes planes = makePlanes(width, width / 2, height, content, 11);
        jpeg::Encoder library(width, height, jpeg::EncoderInput::Planes420);
        const auto coefficients = libraryCoefficients(encode(library, planes));
        ASSERT_EQ(coefficients[0].size(), 48u);
        ASSERT_EQ(coefficients[1].size(), 12u);
        for (int c = 0; c < 3; ++c) {
            const Plane& plane = c == 0 ? planes.luma : c == 1 ? planes.cb : planes.cr;
            const int blocksWide = int(plane[0].size()) / 8;
            for (std::size_t b = 0; b < coefficients[std::size_t(c)].size(); ++b) {
                const int by = int(b) / blocksWide, bx = int(b) % blocksWide;
                std::array<const std::uint8_t*, 8> rows;
                for (int r = 0; r < 8; ++r)
                    rows[std::size_t(r)] = plane[std::size_t(8 * by + r)].data();
                jpeg::DctBlock full, quantised;
                jpeg::forwardDct(rows.data(), 8 * bx, full);
                (c == 0 ? luma : chroma).quantise(full, quantised);
                ASSERT_EQ(quantised, coefficients[std::size_t(c)][b]) << "component " << c << ", block " << b;
            }
        }
    }
}

TEST(HuffmanWriter, WritesBlocksThatLibjpegReadsBackOnEveryInstructionSet)
{
    // A scan of 40 MCUs (4:2:0, so six blocks each) behind the library's own header. Its
    // blocks: empty ones, the largest DC steps, zero runs just under and over the sixteen that
    // need a ZRL (one, two and three of them), a last coefficient at 62 and 63 (no EOB), every
    // coefficient set at the largest sizes, dummy blocks, and random ones of every density.
    constexpr int kMcus = 40;
    const jpeg::EncoderPrelude prelude = jpeg::Encoder::prelude(16 * kMcus, 16);
    ASSERT_TRUE(prelude.plain);
    const std::array<jpeg::HuffmanCodes, 2> dc{jpeg::HuffmanCodes(prelude.dcTables[0]), jpeg::HuffmanCodes(prelude.dcTables[1])};
    const std::array<jpeg::HuffmanCodes, 2> ac{jpeg::HuffmanCodes(prelude.acTables[0]), jpeg::HuffmanCodes(prelude.acTables[1])};

    using Zigzag = std::vector<std::pair<int, int>>;  // position, value
    std::vector<Zigzag> cases = {
        {}, {{0, 1023}}, {{0, -1023}}, {{0, 1023}, {1, -1023}}, {{63, -1}}, {{1, 5}, {17, -3}}, {{1, 5}, {18, -3}},
        {{2, 1}, {35, 2}}, {{16, 7}, {48, 9}}, {{62, 1}}, {{62, -2}, {63, 3}}, {{1, 1}, {2, -1}, {3, 1}},
    };
    Zigzag full;
    for (int k = 0; k < 64; ++k)
        full.push_back({k, k % 2 ? 1023 : -1023});
    cases.push_back(full);
    std::mt19937 random(5);
    while (cases.size() < 6 * kMcus) {
        const unsigned density = random() % 100;
        Zigzag block{{0, int(random() % 2047) - 1023}};
        for (int k = 1; k < 64; ++k) {
            if (random() % 100 < density)
                block.push_back({k, (int(random() % 1023) + 1) * (random() % 2 ? 1 : -1) >> (random() % 10)});
        }
        cases.push_back(block);
    }

    // In the MCU's order (four luma blocks, Cb, Cr); every seventh block a dummy.
    std::vector<jpeg::CodedBlock> coded(cases.size());
    std::vector<jpeg::HuffmanWriter::Block> order;
    std::array<std::vector<jpeg::DctBlock>, 3> expected;  // by component, as the library reads them
    std::array<std::vector<jpeg::DctBlock>, 3> lumaRows;  // luma, its two rows of blocks
    std::array<int, 3> lastDc{};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int component = i % 6 < 4 ? 0 : int(i % 6) - 3;
        jpeg::DctBlock values{};
        if (i % 7 == 3) {
            order.push_back({nullptr, component});
            values[0] = std::int16_t(lastDc[std::size_t(component)]);
        } else {
            std::uint64_t nonzero = 0;
            for (const auto& [k, value] : cases[i]) {
                values[jpeg::kNaturalOrder[std::size_t(k)]] = std::int16_t(value);
                if (k > 0 && value != 0)
                    nonzero |= std::uint64_t(1) << k;
            }
            jpeg::toCodedBlock(values, nonzero, coded[i]);
            order.push_back({&coded[i], component});
            lastDc[std::size_t(component)] = values[0];
        }
        if (component == 0)
            lumaRows[i % 6 / 2].push_back(values);
        else
            expected[std::size_t(component)].push_back(values);
    }
    expected[0] = lumaRows[0];
    expected[0].insert(expected[0].end(), lumaRows[1].begin(), lumaRows[1].end());

    forEachIsa([&] {
        jpeg::HuffmanWriter writer;
        int predictions[3] = {};
        // Calls of many lengths, so that bits wait between them.
        for (std::size_t at = 0, length = 0; at < order.size(); at += length) {
            length = std::min(order.size() - at, std::size_t(random() % 50));
            ASSERT_TRUE(writer.writeBlocks({order.data() + at, length}, predictions, dc, ac));
        }
        writer.flush();
        std::vector<std::uint8_t> file = prelude.header;
        writer.appendBytes(file);
        file.push_back(0xFF);
        file.push_back(0xD9);
        const auto read = libraryCoefficients(file);
        for (std::size_t c = 0; c < 3; ++c) {
            ASSERT_EQ(read[c].size(), expected[c].size());
            for (std::size_t b = 0; b < read[c].size(); ++b)
                ASSERT_EQ(read[c][b], expected[c][b]) << "component " << c << ", block " << b;
        }
    });
}

// What the writer would send of a block: its DC, and each AC coefficient not zero in coding
// order with its size and value bits.
std::vector<std::uint32_t> sent(const jpeg::CodedBlock& block)
{
    std::vector<std::uint32_t> codes{std::uint32_t(block.dc)};
    for (int k = 1; k < 64; ++k) {
        if (block.nonzero >> k & 1)
            codes.push_back(std::uint32_t(k) << 24 | block.ac[jpeg::kColumnOrder[std::size_t(k)]]);
    }
    return codes;
}

TEST(LayerBlockCoder, CodesEveryBlockOfOneOrTwoRowsAsTheFullTransformAndQuantiser)
{
    // Both components' white and tables; every row and pair of rows; samples anywhere, at the
    // extremes, and near white, where columns fall silent after quantising and the coder
    // skips them.
    const jpeg::EncoderPrelude prelude = jpeg::Encoder::prelude(16, 16);
    ASSERT_TRUE(prelude.plain);
    std::array<std::uint16_t, 64> fine;
    fine.fill(1);
    struct Case {
        const char* name;
        std::uint8_t background;
        std::array<std::uint16_t, 64> table;
    };
    const Case cases[] = {{"luma", 255, prelude.quantTables[0]},
                          {"chroma", 128, prelude.quantTables[1]},
                          {"quantiser of 1s", 255, fine}};
    std::mt19937 random(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const layers::LayerBlockCoder coder(c.background, c.table);
        const jpeg::Quantiser quantiser(c.table);
        for (int first = 0; first < 8; ++first) {
            for (int second = first; second < 8; ++second) {
                const int count = first == second ? 1 : 2;
                const int at[2] = {first, second};
                for (int round = 0; round < 40; ++round) {
                    std::array<std::array<std::uint8_t, 8>, 8> block;
                    for (auto& row : block)
                        row.fill(c.background);
                    for (int i = 0; i < count; ++i) {
                        for (int x = 0; x < 8; ++x) {
                            const int near = int(c.background) + int(random() % 31) - 15;
                            block[std::size_t(at[i])][std::size_t(x)] =
                                round < 4    ? std::uint8_t((x + i + round) % 2 ? 255 : 0)
                                : round < 24 ? std::uint8_t(std::clamp(near, 0, 255))
                                             : std::uint8_t(random());
                        }
                    }
                    std::array<const std::uint8_t*, 8> rows;
                    for (int r = 0; r < 8; ++r)
                        rows[std::size_t(r)] = block[std::size_t(r)].data();
                    jpeg::DctBlock dct, quantised;
                    jpeg::forwardDct(rows.data(), 0, dct);
                    jpeg::CodedBlock expected;
                    jpeg::toCodedBlock(quantised, quantiser.quantise(dct, quantised), expected);

                    forEachIsa([&] {
                        std::array<std::array<std::int16_t, 8>, 2> deltas;
                        const std::int16_t* given[2];
                        for (int i = 0; i < count; ++i) {
                            coder.rowDeltas(rows[std::size_t(at[i])], 1, deltas[std::size_t(i)].data());
                            given[i] = deltas[std::size_t(i)].data();
                        }
                        jpeg::CodedBlock ours, ofRow;
                        coder.code(given, at, count, ours);
                        coder.codeRow(given, at, count, 0, 1, &ofRow);
                        ASSERT_EQ(sent(ours), sent(expected)) << "rows " << first << ", " << second << ", round " << round;
                        ASSERT_EQ(sent(ofRow), sent(expected)) << "rows " << first << ", " << second << ", round " << round;
                    });
                }
            }
        }
    }
}

TEST(LayerBlockCoder, RowDeltasOfAWholeRowAreEachBlocksOwn)
{
    // A row of many blocks at once, as a layer's carried row comes; the vector code takes the
    // blocks in turn and must not mix neighbours.
    const jpeg::EncoderPrelude prelude = jpeg::Encoder::prelude(16, 16);
    const layers::LayerBlockCoder coder(255, prelude.quantTables[0]);
    std::mt19937 random(4);
    std::vector<std::uint8_t> row(8 * 37);
    for (std::uint8_t& sample : row)
        sample = std::uint8_t(random());
    std::vector<std::int16_t> plain(row.size());
    {
        const jpeg::IsaOverride chosen(jpeg::Isa::Plain);
        coder.rowDeltas(row.data(), 37, plain.data());
    }
    forEachIsa([&] {
        std::vector<std::int16_t> whole(row.size());
        coder.rowDeltas(row.data(), 37, whole.data());
        EXPECT_EQ(whole, plain);
        for (int b = 0; b < 37; ++b) {
            std::array<std::int16_t, 8> alone;
            coder.rowDeltas(row.data() + 8 * b, 1, alone.data());
            EXPECT_TRUE(std::equal(alone.begin(), alone.end(), whole.begin() + 8 * b)) << "block " << b;
        }
    });
}

TEST(Quantiser, DividesWithRoundingHalfAwayFromZero)
{
    // jcdctmgr.c divides by 8 x the table entry; every entry a baseline table can hold, every
    // value the transform of 8-bit samples can give.
    for (int q = 1; q <= 255; ++q) {
        std::array<std::uint16_t, 64> table;
        table.fill(std::uint16_t(q));
        const jpeg::Quantiser quantiser(table);
        const int divisor = 8 * q;
        for (int first = -16384; first <= 16384; first += 64) {
            jpeg::DctBlock block, quantised;
            for (int i = 0; i < 64; ++i)
                block[std::size_t(i)] = std::int16_t(first + i);
            quantiser.quantise(block, quantised);
            for (int i = 0; i < 64; ++i) {
                const int x = first + i;
                const int expected = (std::abs(x) + divisor / 2) / divisor;
                ASSERT_EQ(quantised[std::size_t(i)], x < 0 ? -expected : expected) << "q " << q << ", x " << x;
            }
        }
    }
}

TEST(Quantiser, MasksTheNonzeroCoefficientsInCodingOrder)
{
    std::array<std::uint16_t, 64> table;
    table.fill(1);
    const jpeg::Quantiser quantiser(table);
    for (int k = 0; k < 64; ++k) {
        jpeg::DctBlock block{}, quantised;
        block[jpeg::kNaturalOrder[std::size_t(k)]] = -80;
        EXPECT_EQ(quantiser.quantise(block, quantised), k == 0 ? 0 : std::uint64_t(1) << k) << "zigzag " << k;
    }
}

}  // namespace
