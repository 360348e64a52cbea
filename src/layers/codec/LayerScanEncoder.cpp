#include "LayerScanEncoder.h"

#include <algorithm>
#include <array>
#include <cstdio>  // jerror.h needs it
#include <cstring>
#include <stdexcept>

#include <jerror.h>

namespace layers {

using namespace jpeg;

/// Everything the scan is coded with, made from the library's own tables.
struct LayerScanEncoder::Tables {
    explicit Tables(const EncoderPrelude& prelude)
        : quantisers{Quantiser(prelude.quantTables[0]), Quantiser(prelude.quantTables[1])},
          dc{HuffmanCodes(prelude.dcTables[0]), HuffmanCodes(prelude.dcTables[1])},
          ac{HuffmanCodes(prelude.acTables[0]), HuffmanCodes(prelude.acTables[1])},
          coders{LayerBlockCoder(kWhiteLuma, prelude.quantTables[0]), LayerBlockCoder(kWhiteChroma, prelude.quantTables[1])}
    {
        for (std::size_t t = 0; t < 2; ++t)
            coders[t].code(nullptr, nullptr, 0, flat[t]);
    }

    static constexpr std::uint8_t kWhiteLuma = 255, kWhiteChroma = 128;

    std::array<Quantiser, 2> quantisers;  // luma, chroma
    std::array<HuffmanCodes, 2> dc, ac;
    std::array<LayerBlockCoder, 2> coders;
    // A white block, quantised.
    std::array<CodedBlock, 2> flat{};
};

namespace {

// Every coefficient of an 8-bit picture quantised by at least 2 stays within baseline's sizes,
// and the tables must give every symbol such coefficients can need.
bool codable(const EncoderPrelude& prelude, const LayerScanEncoder::Tables& tables)
{
    for (const auto& table : prelude.quantTables) {
        if (std::any_of(table.begin(), table.end(), [](std::uint16_t q) { return q < 2 || q > 255; }))
            return false;
    }
    for (int t = 0; t < 2; ++t) {
        const HuffmanCodes& dc = tables.dc[std::size_t(t)];
        const HuffmanCodes& ac = tables.ac[std::size_t(t)];
        if (!dc.valid || !ac.valid)
            return false;
        for (int size = 0; size <= 11; ++size) {
            if (dc.length[std::size_t(size)] == 0)
                return false;
        }
        if (ac.length[0x00] == 0 || ac.length[0xF0] == 0)
            return false;
        for (int run = 0; run < 16; ++run) {
            for (int size = 1; size <= 10; ++size) {
                if (ac.length[std::size_t(run << 4 | size)] == 0)
                    return false;
            }
        }
    }
    return true;
}

}  // namespace

LayerScanEncoder::LayerScanEncoder(int width, int height, Coder coder)
{
    if (coder == Coder::Own) {
        EncoderPrelude prelude = Encoder::prelude(width, height);
        auto tables = std::make_shared<const Tables>(prelude);
        if (prelude.plain && codable(prelude, *tables)) {
            m_tables = std::move(tables);
            m_header = std::move(prelude.header);
        }
    }
    if (!m_tables) {
        m_library = std::make_unique<Encoder>(width, height, EncoderInput::Planes420);
        m_lumaPlaneWidth = m_library->lumaPlaneWidth();
        m_chromaPlaneWidth = m_library->chromaPlaneWidth();
        return;
    }
    // jcmaster.c initial_setup and per_scan_setup for 4:2:0.
    m_lumaBlocksWide = (width + 7) / 8;
    m_lumaBlocksHigh = (height + 7) / 8;
    m_mcusPerRow = (width + 15) / 16;
    m_mcuRows = (height + 15) / 16;
    m_lumaPlaneWidth = 8 * m_lumaBlocksWide;
    m_chromaPlaneWidth = 8 * m_mcusPerRow;
}

LayerScanEncoder::~LayerScanEncoder() = default;

void LayerScanEncoder::writePlanes(const ConstPlaneRows& planes)
{
    if (m_library) {
        m_library->writePlanes(planes);
        return;
    }
    if (m_mcuRow >= m_mcuRows)
        return;
    // Luma block rows 0 and 1, then Cb and Cr.
    std::array<BlockRow, 4> blockRows;
    for (int by = 0; by < 2; ++by)
        blockRows[std::size_t(by)] = prepareBlockRow(planes[0] + 8 * by, m_lumaBlocksWide, 0, std::size_t(by));
    for (int c = 1; c < 3; ++c)
        blockRows[std::size_t(c + 1)] = prepareBlockRow(planes[std::size_t(c)], m_mcusPerRow, 1, std::size_t(c + 1));
    const bool lumaBelow = 2 * m_mcuRow + 1 < m_lumaBlocksHigh;
    // A few MCUs at a time: first their blocks are coded row by row, then written in MCU order.
    for (int first = 0; first < m_mcusPerRow; first += kChunkMcus) {
        const int mcus = std::min(kChunkMcus, m_mcusPerRow - first);
        const int lumaFirst = 2 * first;
        const int lumaBlocks = std::min(2 * mcus, m_lumaBlocksWide - lumaFirst);
        const CodedBlock* luma[2] = {codeBlocks(blockRows[0], lumaFirst, lumaBlocks, 0),
                                     lumaBelow ? codeBlocks(blockRows[1], lumaFirst, lumaBlocks, 1) : nullptr};
        const CodedBlock* cb = codeBlocks(blockRows[2], first, mcus, 2);
        const CodedBlock* cr = codeBlocks(blockRows[3], first, mcus, 3);
        // No block: a dummy one past the picture's edge.
        const auto lumaBlock = [&](int by, int i) -> const CodedBlock* {
            return luma[by] && i < lumaBlocks ? blockAt(luma[by], blockRows[std::size_t(by)], i) : nullptr;
        };
        std::size_t count = 0;
        for (int m = 0; m < mcus; ++m) {
            for (int by = 0; by < 2; ++by) {
                m_order[count++] = {lumaBlock(by, 2 * m), 0};
                m_order[count++] = {lumaBlock(by, 2 * m + 1), 0};
            }
            m_order[count++] = {blockAt(cb, blockRows[2], m), 1};
            m_order[count++] = {blockAt(cr, blockRows[3], m), 2};
        }
        if (!m_writer.writeBlocks({m_order.data(), count}, m_lastDc, m_tables->dc, m_tables->ac))
            throw std::logic_error("a coefficient beyond baseline from an 8-bit picture");
    }
    ++m_mcuRow;
}

LayerScanEncoder::BlockRow LayerScanEncoder::prepareBlockRow(const std::uint8_t* const* rows, int blocks, std::size_t table,
                                                     std::size_t slot)
{
    const LayerBlockCoder& coder = m_tables->coders[table];
    const std::uint8_t flatValue = table == 0 ? Tables::kWhiteLuma : Tables::kWhiteChroma;
    BlockRow row;
    row.rows = rows;
    row.table = table;
    // A layer's white rows are one row given again and again: it is checked once.
    const std::uint8_t* flat = nullptr;
    int differing[8];
    for (int r = 0; r < 8; ++r) {
        if (rows[r] == flat)
            continue;
        if (isFlat(rows[r], 8 * blocks, flatValue))
            flat = rows[r];
        else
            differing[row.count++] = r;
    }
    row.sparse = row.count <= LayerBlockCoder::kMaxRows;
    if (!row.sparse)
        return row;
    for (int i = 0; i < row.count; ++i) {
        std::vector<std::int16_t>& deltas = m_deltas[slot][std::size_t(i)];
        deltas.resize(8 * std::size_t(blocks));
        coder.rowDeltas(rows[differing[i]], blocks, deltas.data());
        row.at[i] = differing[i];
        row.deltas[i] = deltas.data();
    }
    return row;
}

const CodedBlock* LayerScanEncoder::codeBlocks(const BlockRow& row, int first, int blocks, std::size_t slot)
{
    if (row.count == 0)
        return &m_tables->flat[row.table];  // the same white block for all
    // Two luma rows of 2 x kChunkMcus blocks, then Cb's and Cr's kChunkMcus each.
    CodedBlock* out = m_coded.data() + (slot < 2 ? slot * 2 : slot + 2) * kChunkMcus;
    if (row.sparse) {
        m_tables->coders[row.table].codeRow(row.deltas, row.at, row.count, first, blocks, out);
    } else {
        for (int i = 0; i < blocks; ++i) {
            DctBlock dct, quantised;
            forwardDct(row.rows, 8 * (first + i), dct);
            toCodedBlock(quantised, m_tables->quantisers[row.table].quantise(dct, quantised), out[i]);
        }
    }
    return out;
}

bool LayerScanEncoder::isFlat(const std::uint8_t* row, int width, std::uint8_t value)
{
    // The white row of a layer is checked again for every row of blocks: memcmp takes a chunk
    // at a time with vector instructions, where a loop of single samples does not.
    constexpr int kChunk = 256;
    std::array<std::uint8_t, kChunk> flat;
    flat.fill(value);
    for (int x = 0; x < width; x += kChunk) {
        if (std::memcmp(row + x, flat.data(), std::size_t(std::min(kChunk, width - x))) != 0)
            return false;
    }
    return true;
}

std::vector<std::uint8_t> LayerScanEncoder::takeBytes()
{
    if (m_library)
        return m_library->takeBytes();
    std::vector<std::uint8_t> bytes = std::move(m_header);
    m_header.clear();
    m_writer.appendBytes(bytes);
    return bytes;
}

std::vector<std::uint8_t> LayerScanEncoder::finish()
{
    if (m_library)
        return m_library->finish();
    if (!m_finished) {
        // jcapimin.c jpeg_finish_compress: every row must have come.
        if (m_mcuRow < m_mcuRows)
            throw EJPEG(JERR_TOO_LITTLE_DATA);
        m_writer.flush();
        m_finished = true;
        std::vector<std::uint8_t> bytes = takeBytes();
        bytes.push_back(0xFF);  // EOI
        bytes.push_back(0xD9);
        return bytes;
    }
    return takeBytes();
}

}  // namespace layers
