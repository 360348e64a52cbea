/*
 * Produces a nearest-neighbour shrink of a decoded JPEG without upsampling or converting rows it
 * does not sample. sampled() first rejects any file whose sampling or scan this path does not
 * handle. It then records, per component, the plane rows the output rows reach: one luma row, plus
 * one or two chroma rows. Next it reads every MCU with HuffmanScan, but runs the row IDCT only
 * into those recorded rows. Finally each output row's chroma is upsampled and only the sampled
 * columns are converted to RGB. decodeSampled() turns any exception into nullopt.
 */
#include "SampledDecode.h"

#include "HuffmanScan.h"
#include "InverseDct.h"
#include "JpegCodec.h"
#include "JpegSamples.h"

#include <algorithm>
#include <array>
#include <map>

namespace jpeg {

namespace {

/// What the sampled rows need of each component's plane: sample rows by number, each a whole
/// plane row, filled as the scan goes by; found by row number at once, as every block asks.
class NeededRows {
public:
    // A duplicate row is ignored by emplace, so output rows that sample the same source row share
    // one buffer; every want() must come before allocate().
    void want(int row) { m_rows.emplace(row, std::vector<std::uint8_t>()); }
    // The map's nodes never move, so the data() pointers kept here stay valid; a wanted row at or
    // past blockRows * 8 gets samples but no index entry, so find() never hands it out.
    void allocate(std::size_t width, long blockRows)
    {
        m_byRow.assign(std::size_t(blockRows) * 8, nullptr);
        m_blockRowNeeded.assign(std::size_t(blockRows), false);
        for (auto& [row, samples] : m_rows) {
            samples.assign(width, 0);
            if (std::size_t(row) < m_byRow.size()) {
                m_byRow[std::size_t(row)] = samples.data();
                m_blockRowNeeded[std::size_t(row) / 8] = true;
            }
        }
    }
    // blockRow must be below the blockRows given to allocate(); the caller checks blocksHigh
    // first.
    bool inBlockRow(long blockRow) const { return m_blockRowNeeded[std::size_t(blockRow)]; }
    /// The row's samples when it is needed, else null.
    std::uint8_t* find(long row) const { return m_byRow[std::size_t(row)]; }
    // Throws std::out_of_range for a row never wanted, which decodeSampled() turns into nullopt.
    const std::uint8_t* at(int row) const { return m_rows.at(row).data(); }

private:
    std::map<int, std::vector<std::uint8_t>> m_rows;
    std::vector<std::uint8_t*> m_byRow;
    std::vector<bool> m_blockRowNeeded;
};

// Floor of the centre of cell `at` scaled to the source; in 64 bits so 2 * at * source cannot
// overflow. Source 100, result 10: at 0 gives 100 / 20 = 5, at 9 gives 1900 / 20 = 95.
int sampledAt(int at, int source, int result)
{
    return int((2 * std::int64_t(at) + 1) * source / (2 * std::int64_t(result)));
}

}  // namespace

namespace {

std::optional<std::vector<std::uint8_t>> sampled(std::span<const std::uint8_t> bytes, int width, int height)
{
    Decoder decoder(bytes);
    const Header& header = decoder.header();
    if (!header.yCbCr || header.progressive)
        return std::nullopt;
    for (int c = 1; c < 3; ++c)
        if (header.hSampling[std::size_t(c)] != 1 || header.vSampling[std::size_t(c)] != 1)
            return std::nullopt;
    const int h = header.hSampling[0];
    const int v = header.vSampling[0];
    if (!((h == 1 && v == 1) || (h == 2 && v == 1) || (h == 2 && v == 2)))
        return std::nullopt;
    // Chroma two samples wide or less is upsampled by plain repetition, not the fancy way.
    if (h == 2 && (header.width + 1) / 2 <= 2)
        return std::nullopt;

    decoder.startPlanes();
    const std::optional<OwnScan> scan = decoder.ownScan();
    if (!scan)
        return std::nullopt;
    // A reader that cannot take this scan, or a scan without all three components, leaves the file
    // to the full decode.
    HuffmanScan reader(scan->layout, scan->data, scan->more, scan->moreAt);
    if (!reader.usable() || scan->layout.components.size() != 3)
        return std::nullopt;

    const int pictureWidth = decoder.width();
    const int pictureHeight = decoder.height();
    const PlaneLayout planes = decoder.planeLayout();
    const int chromaWidth = planes.components[1].width;
    const int chromaHeight = planes.components[1].height;
    // The chroma rows an output row reaches in 4:2:0: the one it lies in, and the one above (even
    // rows) or below (odd ones); at the picture's edges the edge row stands in.
    const auto nearerChroma = [&](int y) { return v == 2 ? y / 2 : y; };
    // Row 0 gives -1, clamped to 0; row 5 gives 3, clamped to chromaHeight - 1 when that is the
    // last chroma row.
    const auto furtherChroma = [&](int y) {
        return std::clamp(y % 2 == 0 ? y / 2 - 1 : y / 2 + 1, 0, chromaHeight - 1);
    };

    std::array<NeededRows, 3> needed;
    // The result rows pick the source rows, so every plane row they reach is known before any
    // block is decoded.
    for (int i = 0; i < height; ++i) {
        const int y = sampledAt(i, pictureHeight, height);
        needed[0].want(y);
        for (int c = 1; c < 3; ++c) {
            needed[std::size_t(c)].want(nearerChroma(y));
            if (v == 2)
                needed[std::size_t(c)].want(furtherChroma(y));
        }
    }
    std::array<DctMultipliers, 3> multipliers;
    std::array<long, 3> blocksWide{};
    std::array<long, 3> blocksHigh{};
    for (int c = 0; c < 3; ++c) {
        const PlaneLayout::Component& component = planes.components[std::size_t(c)];
        multipliers[std::size_t(c)] = DctMultipliers(component.dctMultipliers);
        blocksWide[std::size_t(c)] = component.blocksWide;
        blocksHigh[std::size_t(c)] = component.blocksHigh;
        // Sized to the plane's width, since whole blocks are written at column * 8.
        needed[std::size_t(c)].allocate(std::size_t(component.planeWidth), blocksHigh[std::size_t(c)]);
    }

    std::array<CoefficientBlock, HuffmanScan::kMaxBlocksPerMcu> blocks{};
    const ScanLayout& layout = scan->layout;
    // Every MCU is decoded, needed or not, so the Huffman state stays in step and every fault in
    // the data is met.
    for (long row = 0; row < layout.mcuRows; ++row) {
        for (long mcu = 0; mcu < layout.mcusPerRow; ++mcu) {
            if (!reader.decodeMcu(blocks.data()))
                return std::nullopt;
            std::size_t b = 0;
            for (const ScanLayout::Component& component : layout.components) {
                const std::size_t c = std::size_t(component.index);
                for (int yi = 0; yi < component.vBlocks; ++yi) {
                    const long blockRow = row * component.vBlocks + yi;
                    // Blocks past the picture's blocks only fill out the MCU.
                    if (blockRow >= blocksHigh[c] || !needed[c].inBlockRow(blockRow)) {
                        // b still steps past the skipped blocks so later components find theirs at
                        // the right place.
                        b += std::size_t(component.hBlocks);
                        continue;
                    }
                    for (int xi = 0; xi < component.hBlocks; ++xi, ++b) {
                        const long column = mcu * component.hBlocks + xi;
                        if (column >= blocksWide[c])
                            continue;
                        for (int r = 0; r < 8; ++r) {
                            // Null for a row of this block row that no output row samples.
                            std::uint8_t* samples = needed[c].find(blockRow * 8 + r);
                            // A block the row transform declines is left to the full decode.
                            if (samples && !inverseDctRow(blocks[b].values.data(), multipliers[c], r, samples + column * 8))
                                return std::nullopt;
                        }
                    }
                }
            }
        }
    }
    // Data left over or missing at the scan's end sends the file to the full decode.
    if (!reader.endsCleanly())
        return std::nullopt;

    // The sampled columns are the same for every row, so they are worked out once.
    std::vector<int> columns(static_cast<std::size_t>(width));
    for (int j = 0; j < width; ++j)
        columns[std::size_t(j)] = sampledAt(j, pictureWidth, width);
    // Holds a chroma row upsampled to twice its width.
    std::vector<std::uint8_t> cb(std::size_t(2 * chromaWidth + 16)), cr(cb.size());
    std::vector<std::uint8_t> result(std::size_t(width) * std::size_t(height) * 3);
    for (int i = 0; i < height; ++i) {
        const int y = sampledAt(i, pictureHeight, height);
        const std::uint8_t* blue = needed[1].at(nearerChroma(y));
        const std::uint8_t* red = needed[2].at(nearerChroma(y));
        // 4:4:4 chroma is used as it stands; 4:2:2 is widened alone, 4:2:0 also blended with the
        // further row.
        if (h == 2 && v == 1) {
            upsampleH2V1Fancy(blue, chromaWidth, cb.data());
            upsampleH2V1Fancy(red, chromaWidth, cr.data());
            blue = cb.data();
            red = cr.data();
        } else if (v == 2) {
            upsampleH2V2Fancy(blue, needed[1].at(furtherChroma(y)), chromaWidth, cb.data());
            upsampleH2V2Fancy(red, needed[2].at(furtherChroma(y)), chromaWidth, cr.data());
            blue = cb.data();
            red = cr.data();
        }
        const std::uint8_t* luma = needed[0].at(y);
        std::uint8_t* out = result.data() + std::size_t(i) * std::size_t(width) * 3;
        // Converts one pixel at each sampled column; the upsampled chroma lines up with luma, so x
        // indexes all three.
        for (int x : columns) {
            yCbCrToRgb(luma + x, blue + x, red + x, 1, out);
            out += 3;
        }
    }
    return result;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decodeSampled(std::span<const std::uint8_t> bytes, int width, int height)
{
    // An empty result size is left to the caller.
    if (width <= 0 || height <= 0)
        return std::nullopt;
    // Any fault is the full decode's to raise, once, as it always has: this one only steps aside.
    try {
        return sampled(bytes, width, height);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace jpeg
