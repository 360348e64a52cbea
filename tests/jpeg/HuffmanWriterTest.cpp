// The scan writer against libjpeg's reading of what it writes.

#include "../IsaPaths.h"
#include "ScanTestPlanes.h"

#include <jpeg/ForwardDct.h>
#include <jpeg/HuffmanWriter.h>
#include <jpeg/JpegCodec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace scan_test;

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

}  // namespace
