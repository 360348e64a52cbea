#include "LayerDecoder.h"

#include "LayerSet.h"

#include <imaging/HuffmanScan.h>
#include <imaging/InverseDct.h>
#include <imaging/JpegSamples.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace layers {

namespace {

/// Bit i of wanted[c]: row i of component c's planes in one iMCU row is needed.
using WantedRows = std::array<std::uint32_t, 3>;

/// One iMCU row of the three component planes. Only the rows wanted in it have room of their
/// own; the others share one row that takes what libjpeg's whole-block decoding writes there and is
/// never read.
class PlaneRows {
public:
    /// Room for `held[c]` wanted rows of component c at once.
    PlaneRows(const jpeg::Decoder& decoder, const std::array<int, 3>& held)
    {
        for (std::size_t c = 0; c < 3; ++c) {
            m_width[c] = std::size_t(decoder.planeWidth(int(c)));
            m_held[c] = std::size_t(held[c]);
            m_samples[c].resize(m_width[c] * (m_held[c] + 1));
            m_rows[c].resize(std::size_t(decoder.planeRows(int(c))));
        }
    }

    /// Gives the rows `wanted` names rooms of their own, in order, and the others the spare one.
    void aim(const WantedRows& wanted)
    {
        for (std::size_t c = 0; c < 3; ++c) {
            std::size_t next = 0;
            for (std::size_t i = 0; i < m_rows[c].size(); ++i) {
                const bool own = (wanted[c] >> i & 1) != 0 && next < m_held[c];
                m_rows[c][i] = m_samples[c].data() + m_width[c] * (own ? next++ : m_held[c]);
            }
        }
    }

    jpeg::PlaneRows target() { return {m_rows[0].data(), m_rows[1].data(), m_rows[2].data()}; }
    const std::uint8_t* row(int component, int row) const { return m_rows[std::size_t(component)][std::size_t(row)]; }

private:
    std::array<std::size_t, 3> m_width{};
    std::array<std::size_t, 3> m_held{};
    std::array<std::vector<std::uint8_t>, 3> m_samples;
    std::array<std::vector<std::uint8_t*>, 3> m_rows;
};

enum class Read { Got, End, NotPlain };

/// A layer's scan decoded by HuffmanScan; only the blocks that hold wanted rows are transformed.
class OwnPlanes {
public:
    OwnPlanes(const jpeg::Decoder& decoder, const jpeg::OwnScan& scan)
        : m_layout(scan.layout), m_scan(scan.layout, scan.data)
    {
        for (int c = 0; c < 3; ++c) {
            m_multipliers[std::size_t(c)] = jpeg::DctMultipliers(decoder.dctMultipliers(c));
            m_blocksWide[std::size_t(c)] = decoder.blocksWide(c);
            m_blocksHigh[std::size_t(c)] = decoder.blocksHigh(c);
        }
    }

    bool usable() const { return m_scan.usable() && m_layout.components.size() == 3; }

    /// iMCU row `row` into the planes' wanted rows.
    Read read(long row, const jpeg::PlaneRows& planes, const WantedRows& wanted)
    {
        for (long mcu = 0; mcu < m_layout.mcusPerRow; ++mcu) {
            if (!m_scan.decodeMcu(m_blocks.data()))
                return Read::NotPlain;
            std::size_t b = 0;
            for (const jpeg::ScanLayout::Component& component : m_layout.components) {
                const std::size_t c = std::size_t(component.index);
                for (int yi = 0; yi < component.vBlocks; ++yi) {
                    const unsigned rows = (wanted[c] >> (8 * yi)) & 0xFF;
                    // Blocks past the picture's blocks only fill out the MCU.
                    const bool real = row * component.vBlocks + yi < m_blocksHigh[c];
                    for (int xi = 0; xi < component.hBlocks; ++xi, ++b) {
                        const long column = mcu * component.hBlocks + xi;
                        if (rows != 0 && real && column < m_blocksWide[c] &&
                            !transform(c, m_blocks[b], planes[c] + 8 * yi, int(column) * 8, rows))
                            return Read::NotPlain;
                    }
                }
            }
        }
        return Read::Got;
    }

    bool endsCleanly() { return m_scan.endsCleanly(); }

private:
    // Only the wanted rows of a block are transformed: a luma block of a layer mostly holds one
    // carried row, a chroma block the two to four rows around them. A block the row transform
    // declines (no photograph has one) sends the layer to libjpeg.
    bool transform(std::size_t c, const jpeg::CoefficientBlock& block, std::uint8_t* const* rows, int column, unsigned wanted)
    {
        if ((wanted & (wanted - 1)) == 0) {
            const int row = std::countr_zero(wanted);
            return jpeg::inverseDctRow(block.values.data(), m_multipliers[c], row, rows[row] + column);
        }
        return jpeg::inverseDctRows(block.values.data(), m_multipliers[c], wanted, rows, column);
    }

    const jpeg::ScanLayout m_layout;
    jpeg::HuffmanScan m_scan;
    std::array<jpeg::DctMultipliers, 3> m_multipliers;
    std::array<long, 3> m_blocksWide{};
    std::array<long, 3> m_blocksHigh{};
    std::array<jpeg::CoefficientBlock, jpeg::HuffmanScan::kMaxBlocksPerMcu> m_blocks{};
};

}  // namespace

bool decodesByPlanes(const jpeg::Header& header, int width)
{
    if (!header.yCbCr || header.progressive || header.width != width)
        return false;
    if (header.hSampling[1] != 1 || header.vSampling[1] != 1 || header.hSampling[2] != 1 || header.vSampling[2] != 1)
        return false;
    const int h = header.hSampling[0];
    const int v = header.vSampling[0];
    const bool sampled = (h == 1 && v == 1) || (h == 2 && v == 1) || (h == 2 && v == 2);
    // Chroma two samples wide or less is upsampled by plain repetition, not the fancy way.
    return sampled && (h == 1 || (width + 1) / 2 > 2);
}

namespace {

enum class Outcome { Done, Stopped, NotPlain };

/// What a source of planes writes: only the rows asked for, or every row (libjpeg).
enum class Writes { WantedRows, EveryRow };

/// Runs through the layer an iMCU row at a time, taking each row's planes from `source`, and
/// writes the carried rows.
template <typename Source>
Outcome carryRows(jpeg::Decoder& decoder, int layer, const std::vector<std::uint8_t*>& rows,
                  const std::function<bool()>& settled, Writes writes, Source&& source)
{
    const int width = decoder.width();
    const int height = std::min(decoder.height(), int(rows.size()));
    const int lumaRows = decoder.planeRowsPerRead();  // per iMCU row; chroma has 8
    const long lastRead = (long(decoder.height()) + lumaRows - 1) / lumaRows - 1;
    const int h = decoder.header().hSampling[0];
    const int v = decoder.header().vSampling[0];
    const int chromaWidth = decoder.componentWidth(1);
    const int chromaHeight = decoder.componentHeight(1);
    constexpr int kChromaRows = 8;

    // The chroma rows 4:2:0 output rows reach: the one they lie in, and the one above (even
    // rows) or below (odd ones); at the picture's edges the edge row stands in.
    const auto nearerChroma = [](int y) { return y / 2; };
    const auto furtherChroma = [&](int y) { return std::clamp(y % 2 == 0 ? y / 2 - 1 : y / 2 + 1, 0, chromaHeight - 1); };
    std::vector<bool> chromaWanted;
    if (v == 2) {
        chromaWanted.assign(std::size_t(chromaHeight), false);
        for (int y = layer; y < height; y += kLayerCount) {
            chromaWanted[std::size_t(nearerChroma(y))] = true;
            chromaWanted[std::size_t(furtherChroma(y))] = true;
        }
    }
    const auto firstCarriedOf = [&](int first) { return first + (layer - layerOfRow(first) + kLayerCount) % kLayerCount; };
    const auto wantedIn = [&](long read) {
        WantedRows wanted{};
        if (writes == Writes::EveryRow) {
            for (int c = 0; c < 3; ++c)
                wanted[std::size_t(c)] = (std::uint32_t(1) << decoder.planeRows(c)) - 1;
            return wanted;
        }
        const int first = int(read) * lumaRows;
        for (int y = firstCarriedOf(first); y < std::min(first + lumaRows, height); y += kLayerCount)
            wanted[0] |= std::uint32_t(1) << (y - first);
        if (v == 2) {
            for (int r = 0; r < kChromaRows && int(read) * kChromaRows + r < chromaHeight; ++r) {
                if (chromaWanted[std::size_t(int(read) * kChromaRows + r)])
                    wanted[1] |= std::uint32_t(1) << r;
            }
        } else {
            wanted[1] = wanted[0];
        }
        wanted[2] = wanted[1];
        return wanted;
    };
    std::array<int, 3> held{};
    for (long read = 0; read <= lastRead; ++read) {
        const WantedRows wanted = wantedIn(read);
        for (std::size_t c = 0; c < 3; ++c)
            held[c] = std::max(held[c], std::popcount(wanted[c]));
    }

    // One iMCU row at a time. In 4:2:0 an output row reaches one chroma row up or down: the
    // first rows need the previous iMCU row's last chroma row, kept aside, and a carried last
    // row waits, with its luma, for the next iMCU row's first chroma row.
    PlaneRows planes(decoder, held);
    const std::size_t chromaBytes = std::size_t(decoder.planeWidth(1));
    std::array<std::vector<std::uint8_t>, 3> previous{std::vector<std::uint8_t>(), std::vector<std::uint8_t>(chromaBytes),
                                                      std::vector<std::uint8_t>(chromaBytes)};
    std::vector<std::uint8_t> waitingLuma;
    int waiting = -1;
    std::vector<std::uint8_t> cb(2 * chromaBytes), cr(2 * chromaBytes);

    long read = 0;
    const auto chromaRow = [&](int c, int r) -> const std::uint8_t* {
        r = std::clamp(r, 0, chromaHeight - 1);
        const int first = int(read) * kChromaRows;
        return r < first ? previous[std::size_t(c)].data() : planes.row(c, r - first);
    };
    const auto emit = [&](int y, const std::uint8_t* luma) {
        const std::uint8_t* blue = nullptr;
        const std::uint8_t* red = nullptr;
        if (h == 1) {
            blue = chromaRow(1, y);
            red = chromaRow(2, y);
        } else if (v == 1) {
            jpeg::upsampleH2V1Fancy(chromaRow(1, y), chromaWidth, cb.data());
            jpeg::upsampleH2V1Fancy(chromaRow(2, y), chromaWidth, cr.data());
            blue = cb.data();
            red = cr.data();
        } else {
            jpeg::upsampleH2V2Fancy(chromaRow(1, nearerChroma(y)), chromaRow(1, furtherChroma(y)), chromaWidth, cb.data());
            jpeg::upsampleH2V2Fancy(chromaRow(2, nearerChroma(y)), chromaRow(2, furtherChroma(y)), chromaWidth, cr.data());
            blue = cb.data();
            red = cr.data();
        }
        jpeg::yCbCrToRgb(luma, blue, red, width, rows[std::size_t(y)]);
    };

    for (; read <= lastRead; ++read) {
        if (settled())
            return Outcome::Stopped;
        const int first = int(read) * lumaRows;
        const int end = std::min(first + lumaRows, height);
        const int firstCarried = firstCarriedOf(first);
        const WantedRows wanted = wantedIn(read);
        planes.aim(wanted);
        const Read got = source(read, planes.target(), wanted);
        if (got == Read::NotPlain)
            return Outcome::NotPlain;
        if (got == Read::End)
            break;
        if (waiting >= 0) {
            emit(waiting, waitingLuma.data());
            waiting = -1;
        }
        for (int y = firstCarried; y < end; y += kLayerCount) {
            const std::uint8_t* luma = planes.row(0, y - first);
            if (v == 2 && y == first + lumaRows - 1 && read < lastRead) {
                waitingLuma.assign(luma, luma + width);
                waiting = y;
            } else {
                emit(y, luma);
            }
        }
        if (v == 2) {
            for (int c = 1; c < 3; ++c)
                std::copy_n(planes.row(c, kChromaRows - 1), chromaBytes, previous[std::size_t(c)].data());
        }
    }
    return Outcome::Done;
}

}  // namespace

namespace {

enum class Taken { Own, Library, Stopped };

Taken carryRowsEitherWay(jpeg::Decoder& decoder, int layer, const std::vector<std::uint8_t*>& rows,
                         const std::function<bool()>& settled)
{
    decoder.startPlanes();
    // Our own decoding covers the plain files split writes. Anything else, or anything found
    // wrong on the way, is left to libjpeg, which has not read the scan yet: it decodes the
    // layer again from the start and writes every carried row over.
    if (const std::optional<jpeg::OwnScan> scan = decoder.ownScan()) {
        OwnPlanes own(decoder, *scan);
        if (own.usable()) {
            const Outcome outcome = carryRows(decoder, layer, rows, settled, Writes::WantedRows,
                                              [&](long row, const jpeg::PlaneRows& planes, const WantedRows& wanted) {
                                                  return own.read(row, planes, wanted);
                                              });
            if (outcome == Outcome::Stopped)
                return Taken::Stopped;
            if (outcome == Outcome::Done && own.endsCleanly())
                return Taken::Own;
        }
    }
    const Outcome outcome =
        carryRows(decoder, layer, rows, settled, Writes::EveryRow, [&](long, const jpeg::PlaneRows& planes, const WantedRows&) {
            return decoder.readPlanes(planes) ? Read::Got : Read::End;
        });
    return outcome == Outcome::Done ? Taken::Library : Taken::Stopped;
}

// The small layer the check runs on: a layer as split writes them, of a picture with smooth
// parts, fine detail and hard edges, sized so that the last MCUs are cut by both edges.
std::vector<std::uint8_t> checkLayer(int width, int height, int layer)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3, 255);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels.data() + std::size_t(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            if (layerOfRow(y) != layer)
                continue;
            const int grain = int(noise >> 27);
            row[3 * x] = std::uint8_t(std::clamp(x * 3 + grain, 0, 255));
            row[3 * x + 1] = std::uint8_t(x < width / 2 ? 20 + grain : 230 - grain);
            row[3 * x + 2] = std::uint8_t(std::clamp(255 - y * 4 + (x % 7) * 9, 0, 255));
        }
    }
    jpeg::Encoder encoder(width, height);
    std::vector<const std::uint8_t*> rows;
    for (int y = 0; y < height; ++y)
        rows.push_back(pixels.data() + std::size_t(y) * width * 3);
    encoder.writeRows(rows.data(), height);
    return encoder.finish();
}

bool sameCoefficients(const std::vector<std::uint8_t>& file)
{
    jpeg::Decoder library(file);
    const std::vector<std::vector<jpeg::CoefficientBlock>> expected = library.readCoefficients();
    jpeg::Decoder own(file);
    own.startPlanes();
    const std::optional<jpeg::OwnScan> scan = own.ownScan();
    if (!scan)
        return false;
    jpeg::HuffmanScan reader(scan->layout, scan->data);
    if (!reader.usable())
        return false;
    std::vector<jpeg::CoefficientBlock> mcu(std::size_t(reader.blocksPerMcu()));
    for (long mcuRow = 0; mcuRow < scan->layout.mcuRows; ++mcuRow) {
        for (long column = 0; column < scan->layout.mcusPerRow; ++column) {
            if (!reader.decodeMcu(mcu.data()))
                return false;
            std::size_t b = 0;
            for (const jpeg::ScanLayout::Component& component : scan->layout.components) {
                const int c = component.index;
                for (int yi = 0; yi < component.vBlocks; ++yi) {
                    for (int xi = 0; xi < component.hBlocks; ++xi, ++b) {
                        const long y = mcuRow * component.vBlocks + yi;
                        const long x = column * component.hBlocks + xi;
                        if (y < own.blocksHigh(c) && x < own.blocksWide(c) &&
                            mcu[b].values != expected[std::size_t(c)][std::size_t(y * own.blocksWide(c) + x)].values)
                            return false;
                    }
                }
            }
        }
    }
    return reader.endsCleanly();
}

bool sameRows(const std::vector<std::uint8_t>& file)
{
    jpeg::Decoder library(file);
    library.start(TPixelFormat::pf24bit);
    const int width = library.width();
    const int height = library.height();
    const std::size_t rowBytes = std::size_t(width) * 3;
    std::vector<std::uint8_t> expected(rowBytes * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = expected.data() + rowBytes * std::size_t(y);
        if (library.readRows(&row, 1) != 1)
            return false;
    }
    for (int layer = 0; layer < kLayerCount; ++layer) {
        jpeg::Decoder own(file);
        if (!decodesByPlanes(own.header(), width))
            return false;
        std::vector<std::uint8_t> got(expected.size());
        std::vector<std::uint8_t*> rows;
        for (int y = 0; y < height; ++y)
            rows.push_back(got.data() + rowBytes * std::size_t(y));
        if (carryRowsEitherWay(own, layer, rows, [] { return false; }) != Taken::Own)
            return false;
        for (int y = layer; y < height; y += kLayerCount) {
            if (!std::equal(rows[std::size_t(y)], rows[std::size_t(y)] + rowBytes, expected.data() + rowBytes * std::size_t(y)))
                return false;
        }
    }
    return true;
}

bool plainLibjpegForced()
{
    const char* value = std::getenv(kPlainLibjpegVariable);
    return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace

bool ownDecodingAgreesWithLibjpeg()
{
    // Both edge cases of the layout: 4:2:0 cut by both edges, and a layer that is not row 0's.
    try {
        const std::vector<std::uint8_t> file = checkLayer(75, 53, 3);
        return sameCoefficients(file) && sameRows(file);
    } catch (const Exception&) {
        // A library that fails on a layer it wrote itself is not one to second-guess.
        return false;
    }
}

bool ownDecodingEnabled()
{
    if (plainLibjpegForced())
        return false;
    static const bool agrees = [] {
        const bool same = ownDecodingAgreesWithLibjpeg();
        if (!same)
            std::fprintf(stderr,
                         "interlayer: the installed libjpeg-turbo decodes a test layer differently from this "
                         "program's own decoder; merging with libjpeg alone for the rest of this run\n");
        return same;
    }();
    return agrees;
}

bool decodeCarriedRows(jpeg::Decoder& decoder, int layer, const std::vector<std::uint8_t*>& rows,
                       const std::function<bool()>& settled)
{
    return carryRowsEitherWay(decoder, layer, rows, settled) != Taken::Stopped;
}

}  // namespace layers
