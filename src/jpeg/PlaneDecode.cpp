#include "PlaneDecode.h"

#include "HuffmanScan.h"
#include "InverseDct.h"
#include "JpegSamples.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

namespace jpeg {

namespace {

/// Bit i of wanted[c]: row i of component c's planes in one iMCU row is needed.
using WantedRows = std::array<std::uint32_t, 3>;

/// One iMCU row of the three component planes. Only the rows wanted in it have room of their
/// own; the others share one row that takes what libjpeg's whole-block decoding writes there and is
/// never read.
class PlaneBuffer {
public:
    /// Room for `held[c]` wanted rows of component c at once.
    PlaneBuffer(const PlaneLayout& layout, const std::array<int, 3>& held)
    {
        for (std::size_t c = 0; c < 3; ++c) {
            m_width[c] = std::size_t(layout.components[c].planeWidth);
            m_held[c] = std::size_t(held[c]);
            m_samples[c].resize(m_width[c] * (m_held[c] + 1));
            m_rows[c].resize(std::size_t(layout.components[c].rowsPerRead));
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

    PlaneRows target() { return {m_rows[0].data(), m_rows[1].data(), m_rows[2].data()}; }
    const std::uint8_t* row(int component, int row) const { return m_rows[std::size_t(component)][std::size_t(row)]; }

private:
    std::array<std::size_t, 3> m_width{};
    std::array<std::size_t, 3> m_held{};
    std::array<std::vector<std::uint8_t>, 3> m_samples;
    std::array<std::vector<std::uint8_t*>, 3> m_rows;
};

enum class Read { Got, End, NotPlain };

/// A file's scan decoded by HuffmanScan; only the blocks that hold wanted rows are transformed.
class OwnPlanes {
public:
    OwnPlanes(const PlaneLayout& planes, const OwnScan& scan)
        : m_layout(scan.layout), m_scan(scan.layout, scan.data, scan.more, scan.moreAt)
    {
        for (std::size_t c = 0; c < 3; ++c) {
            m_multipliers[c] = DctMultipliers(planes.components[c].dctMultipliers);
            m_blocksWide[c] = planes.components[c].blocksWide;
            m_blocksHigh[c] = planes.components[c].blocksHigh;
        }
    }

    bool usable() const { return m_scan.usable() && m_layout.components.size() == 3; }

    /// iMCU row `row` into the planes' wanted rows.
    Read read(long row, const PlaneRows& planes, const WantedRows& wanted)
    {
        for (long mcu = 0; mcu < m_layout.mcusPerRow; ++mcu) {
            if (!m_scan.decodeMcu(m_blocks.data()))
                return Read::NotPlain;
            std::size_t b = 0;
            for (const ScanLayout::Component& component : m_layout.components) {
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
    // declines (no photograph has one) sends the file to libjpeg.
    bool transform(std::size_t c, const CoefficientBlock& block, std::uint8_t* const* rows, int column, unsigned wanted)
    {
        if ((wanted & (wanted - 1)) == 0) {
            const int row = std::countr_zero(wanted);
            return inverseDctRow(block.values.data(), m_multipliers[c], row, rows[row] + column);
        }
        return inverseDctRows(block.values.data(), m_multipliers[c], wanted, rows, column);
    }

    const ScanLayout m_layout;
    HuffmanScan m_scan;
    std::array<DctMultipliers, 3> m_multipliers;
    std::array<long, 3> m_blocksWide{};
    std::array<long, 3> m_blocksHigh{};
    std::array<CoefficientBlock, HuffmanScan::kMaxBlocksPerMcu> m_blocks{};
};

enum class Outcome { Done, Stopped, NotPlain };

/// What a source of planes writes: only the rows asked for, or every row (libjpeg).
enum class Writes { WantedRows, EveryRow };

/// Runs through a file an iMCU row at a time, taking each one's planes from a source, and
/// upsamples and converts the wanted rows.
///
/// In 4:2:0 an output row reaches one chroma row up or down: the first rows of an iMCU row need
/// the previous one's last chroma row, kept aside, and a wanted last row waits, with its luma,
/// for the next one's first chroma row.
class RowCarrier {
public:
    RowCarrier(const Decoder& decoder, std::span<std::uint8_t* const> rows, Writes writes)
        : m_rows(rows), m_writes(writes), m_layout(decoder.planeLayout()), m_width(decoder.width()),
          m_height(std::min(decoder.height(), int(rows.size()))), m_lumaRows(m_layout.rowsPerRead),
          m_lastRead((long(decoder.height()) + m_lumaRows - 1) / m_lumaRows - 1),
          m_h(decoder.header().hSampling[0]), m_v(decoder.header().vSampling[0]),
          m_chromaWidth(m_layout.components[1].width), m_chromaHeight(m_layout.components[1].height),
          m_chromaBytes(std::size_t(m_layout.components[1].planeWidth)), m_chromaWanted(wantedChromaRows()),
          m_planes(m_layout, mostWantedInOneRead()), m_cb(2 * m_chromaBytes), m_cr(2 * m_chromaBytes)
    {
        for (std::size_t c = 1; c < 3; ++c)
            m_previous[c].resize(m_chromaBytes);
    }

    /// `source(read, planes, wanted)` fills the wanted rows of iMCU row `read` into the planes.
    template <typename Source>
    Outcome run(const std::function<bool()>& settled, Source&& source)
    {
        for (m_read = 0; m_read <= m_lastRead; ++m_read) {
            if (settled())
                return Outcome::Stopped;
            const WantedRows wanted = wantedIn(m_read);
            m_planes.aim(wanted);
            const Read got = source(m_read, m_planes.target(), wanted);
            if (got == Read::NotPlain)
                return Outcome::NotPlain;
            if (got == Read::End)
                break;
            emitWaitingRow();
            emitRowsOfRead();
            keepLastChromaRows();
        }
        return Outcome::Done;
    }

private:
    static constexpr int kChromaRows = 8;

    bool wanted(int y) const { return m_rows[std::size_t(y)] != nullptr; }

    // The chroma rows 4:2:0 output rows reach: the one they lie in, and the one above (even
    // rows) or below (odd ones); at the picture's edges the edge row stands in.
    static int nearerChroma(int y) { return y / 2; }
    int furtherChroma(int y) const { return std::clamp(y % 2 == 0 ? y / 2 - 1 : y / 2 + 1, 0, m_chromaHeight - 1); }

    std::vector<bool> wantedChromaRows() const
    {
        std::vector<bool> chroma;
        if (m_v != 2)
            return chroma;
        chroma.assign(std::size_t(m_chromaHeight), false);
        for (int y = 0; y < m_height; ++y) {
            if (wanted(y)) {
                chroma[std::size_t(nearerChroma(y))] = true;
                chroma[std::size_t(furtherChroma(y))] = true;
            }
        }
        return chroma;
    }

    WantedRows wantedIn(long read) const
    {
        WantedRows wanted{};
        if (m_writes == Writes::EveryRow) {
            for (std::size_t c = 0; c < 3; ++c)
                wanted[c] = (std::uint32_t(1) << m_layout.components[c].rowsPerRead) - 1;
            return wanted;
        }
        const int first = int(read) * m_lumaRows;
        for (int y = first; y < std::min(first + m_lumaRows, m_height); ++y) {
            if (this->wanted(y))
                wanted[0] |= std::uint32_t(1) << (y - first);
        }
        if (m_v == 2) {
            for (int r = 0; r < kChromaRows && int(read) * kChromaRows + r < m_chromaHeight; ++r) {
                if (m_chromaWanted[std::size_t(int(read) * kChromaRows + r)])
                    wanted[1] |= std::uint32_t(1) << r;
            }
        } else {
            wanted[1] = wanted[0];
        }
        wanted[2] = wanted[1];
        return wanted;
    }

    // The most rows of each component one iMCU row wants: the room the planes need.
    std::array<int, 3> mostWantedInOneRead() const
    {
        std::array<int, 3> held{};
        for (long read = 0; read <= m_lastRead; ++read) {
            const WantedRows wanted = wantedIn(read);
            for (std::size_t c = 0; c < 3; ++c)
                held[c] = std::max(held[c], std::popcount(wanted[c]));
        }
        return held;
    }

    const std::uint8_t* chromaRow(int c, int r) const
    {
        r = std::clamp(r, 0, m_chromaHeight - 1);
        const int first = int(m_read) * kChromaRows;
        return r < first ? m_previous[std::size_t(c)].data() : m_planes.row(c, r - first);
    }

    void emit(int y, const std::uint8_t* luma)
    {
        const std::uint8_t* blue = nullptr;
        const std::uint8_t* red = nullptr;
        if (m_h == 1) {
            blue = chromaRow(1, y);
            red = chromaRow(2, y);
        } else if (m_v == 1) {
            upsampleH2V1Fancy(chromaRow(1, y), m_chromaWidth, m_cb.data());
            upsampleH2V1Fancy(chromaRow(2, y), m_chromaWidth, m_cr.data());
            blue = m_cb.data();
            red = m_cr.data();
        } else {
            upsampleH2V2Fancy(chromaRow(1, nearerChroma(y)), chromaRow(1, furtherChroma(y)), m_chromaWidth, m_cb.data());
            upsampleH2V2Fancy(chromaRow(2, nearerChroma(y)), chromaRow(2, furtherChroma(y)), m_chromaWidth, m_cr.data());
            blue = m_cb.data();
            red = m_cr.data();
        }
        yCbCrToRgb(luma, blue, red, m_width, m_rows[std::size_t(y)]);
    }

    void emitWaitingRow()
    {
        if (m_waiting >= 0) {
            emit(m_waiting, m_waitingLuma.data());
            m_waiting = -1;
        }
    }

    void emitRowsOfRead()
    {
        const int first = int(m_read) * m_lumaRows;
        const int end = std::min(first + m_lumaRows, m_height);
        for (int y = first; y < end; ++y) {
            if (!wanted(y))
                continue;
            const std::uint8_t* luma = m_planes.row(0, y - first);
            if (m_v == 2 && y == first + m_lumaRows - 1 && m_read < m_lastRead) {
                m_waitingLuma.assign(luma, luma + m_width);
                m_waiting = y;
            } else {
                emit(y, luma);
            }
        }
    }

    void keepLastChromaRows()
    {
        if (m_v != 2)
            return;
        for (int c = 1; c < 3; ++c)
            std::copy_n(m_planes.row(c, kChromaRows - 1), m_chromaBytes, m_previous[std::size_t(c)].data());
    }

    const std::span<std::uint8_t* const> m_rows;
    const Writes m_writes;
    const PlaneLayout m_layout;
    const int m_width;
    const int m_height;    // of the rows that may be wanted
    const int m_lumaRows;  // per iMCU row; chroma has 8
    const long m_lastRead;
    const int m_h;
    const int m_v;
    const int m_chromaWidth;
    const int m_chromaHeight;
    const std::size_t m_chromaBytes;
    const std::vector<bool> m_chromaWanted;
    PlaneBuffer m_planes;
    std::array<std::vector<std::uint8_t>, 3> m_previous;
    std::vector<std::uint8_t> m_waitingLuma;
    int m_waiting = -1;
    std::vector<std::uint8_t> m_cb, m_cr;  // upsampled chroma of one row
    long m_read = 0;
};

}  // namespace

bool decodesByPlanes(const Header& header, int width)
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

PlaneDecode decodeRowsByPlanes(Decoder& decoder, std::span<std::uint8_t* const> rows,
                               const std::function<bool()>& settled)
{
    decoder.startPlanes();
    // Our own decoding covers plain files. Anything else, or anything found wrong on the way, is
    // left to libjpeg, which has not read the scan yet: it decodes the file again from the start
    // and writes every wanted row over.
    if (const std::optional<OwnScan> scan = decoder.ownScan()) {
        OwnPlanes own(decoder.planeLayout(), *scan);
        if (own.usable()) {
            const Outcome outcome = RowCarrier(decoder, rows, Writes::WantedRows)
                                        .run(settled, [&](long row, const PlaneRows& planes, const WantedRows& wanted) {
                                            return own.read(row, planes, wanted);
                                        });
            if (outcome == Outcome::Stopped)
                return PlaneDecode::Stopped;
            if (outcome == Outcome::Done && own.endsCleanly())
                return PlaneDecode::Own;
        }
    }
    const Outcome outcome = RowCarrier(decoder, rows, Writes::EveryRow).run(settled, [&](long, const PlaneRows& planes, const WantedRows&) {
        return decoder.readPlanes(planes) ? Read::Got : Read::End;
    });
    return outcome == Outcome::Done ? PlaneDecode::Library : PlaneDecode::Stopped;
}

bool ownScanAgreesWithLibjpeg(std::span<const std::uint8_t> file)
{
    Decoder library(file);
    const std::vector<std::vector<CoefficientBlock>> expected = library.readCoefficients();
    Decoder own(file);
    if (!own.header().yCbCr)
        return false;
    own.startPlanes();
    const std::optional<OwnScan> scan = own.ownScan();
    if (!scan)
        return false;
    const PlaneLayout planes = own.planeLayout();
    HuffmanScan reader(scan->layout, scan->data);
    if (!reader.usable())
        return false;
    std::vector<CoefficientBlock> mcu(std::size_t(reader.blocksPerMcu()));
    for (long mcuRow = 0; mcuRow < scan->layout.mcuRows; ++mcuRow) {
        for (long column = 0; column < scan->layout.mcusPerRow; ++column) {
            if (!reader.decodeMcu(mcu.data()))
                return false;
            std::size_t b = 0;
            for (const ScanLayout::Component& component : scan->layout.components) {
                const std::size_t c = std::size_t(component.index);
                const long blocksWide = planes.components[c].blocksWide;
                for (int yi = 0; yi < component.vBlocks; ++yi) {
                    for (int xi = 0; xi < component.hBlocks; ++xi, ++b) {
                        const long y = mcuRow * component.vBlocks + yi;
                        const long x = column * component.hBlocks + xi;
                        if (y < planes.components[c].blocksHigh && x < blocksWide &&
                            mcu[b].values != expected[c][std::size_t(y * blocksWide + x)].values)
                            return false;
                    }
                }
            }
        }
    }
    return reader.endsCleanly();
}

}  // namespace jpeg
