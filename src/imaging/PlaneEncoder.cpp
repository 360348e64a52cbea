/*
 * Codes 4:2:0 Y, Cb and Cr planes into a baseline JPEG, either with its own block coder or by
 * handing everything to the library Encoder in m_library. The constructor takes the own path only
 * when the prelude is plain, its tables pass codable() and a once-per-process sample comparison
 * finds both coders' files equal. Each writePlanes() call then codes one MCU row, blocks in the
 * order Y top-left, top-right, bottom-left, bottom-right, Cb, Cr. takeBytes() drains the header
 * and the coded bytes so far, and finish() adds the end marker.
 */
#include "PlaneEncoder.h"

#include <algorithm>
#include <array>
#include <cstdio>  // jerror.h needs it
#include <stdexcept>

#include <jerror.h>

namespace jpeg {

/// Everything the scan is coded with, made from the library's own tables.
struct PlaneEncoder::Tables {
    // Index 0 is luma and 1 chroma. Each set's solid white block is also quantised once here, and
    // writePlanes reuses it whenever the transform returns 0.
    explicit Tables(const EncoderPrelude& prelude)
        : quantisers{Quantiser(prelude.quantTables[0]), Quantiser(prelude.quantTables[1])},
          dc{HuffmanCodes(prelude.dcTables[0]), HuffmanCodes(prelude.dcTables[1])},
          ac{HuffmanCodes(prelude.acTables[0]), HuffmanCodes(prelude.acTables[1])},
          transforms{SparseForwardDct(kWhiteLuma), SparseForwardDct(kWhiteChroma)}
    {
        for (int t = 0; t < 2; ++t) {
            // Every one of the eight row pointers aims at this one row of the white value, making
            // a solid 8 x 8 block.
            const std::array<std::uint8_t, 8> row = [&] {
                std::array<std::uint8_t, 8> flat;
                flat.fill(t == 0 ? kWhiteLuma : kWhiteChroma);
                return flat;
            }();
            std::array<const std::uint8_t*, 8> rows;
            rows.fill(row.data());
            DctBlock flat;
            forwardDct(rows.data(), 0, flat);
            flatNonzero[t] = quantisers[t].quantise(flat, flatQuantised[t]);
        }
    }

    static constexpr std::uint8_t kWhiteLuma = 255, kWhiteChroma = 128;

    std::array<Quantiser, 2> quantisers;  // luma, chroma
    std::array<HuffmanCodes, 2> dc, ac;
    std::array<SparseForwardDct, 2> transforms;
    // A white block, quantised.
    std::array<DctBlock, 2> flatQuantised{};
    std::array<std::uint64_t, 2> flatNonzero{};
};

namespace {

// Every coefficient of an 8-bit picture quantised by at least 2 stays within baseline's sizes,
// and the tables must give every symbol such coefficients can need.
bool codable(const EncoderPrelude& prelude, const PlaneEncoder::Tables& tables)
{
    // Divisors must lie in 2 to 255; the coefficient bound above rests on q >= 2.
    for (const auto& table : prelude.quantTables) {
        if (std::any_of(table.begin(), table.end(), [](std::uint16_t q) { return q < 2 || q > 255; }))
            return false;
    }
    for (int t = 0; t < 2; ++t) {
        const HuffmanCodes& dc = tables.dc[std::size_t(t)];
        const HuffmanCodes& ac = tables.ac[std::size_t(t)];
        if (!dc.valid || !ac.valid)
            return false;
        // DC differences need sizes 0 to 11; a code length of 0 counts as no code.
        for (int size = 0; size <= 11; ++size) {
            if (dc.length[std::size_t(size)] == 0)
                return false;
        }
        // AC symbols are run << 4 | size: 0x00 ends a block, 0xF0 is sixteen zeros, and run 3 with
        // size 5 is 0x35.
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

PlaneEncoder::PlaneEncoder(int width, int height, Coder coder) : PlaneEncoder(width, height, coder, false) {}

// sampleFile passes checked = true, because ownCoderAgrees builds its samples through this
// constructor and would otherwise re-enter itself.
PlaneEncoder::PlaneEncoder(int width, int height, Coder coder, bool checked) : m_width(width), m_height(height)
{
    if (coder == Coder::Own) {
        EncoderPrelude prelude = Encoder::prelude(width, height);
        auto tables = std::make_shared<const Tables>(prelude);
        // Any failed test leaves m_tables empty, which selects the library below.
        if (prelude.plain && codable(prelude, *tables) && (checked || ownCoderAgrees())) {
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

PlaneEncoder::~PlaneEncoder() = default;

void PlaneEncoder::writeBlock(const DctBlock& block, std::uint64_t nonzero, int component)
{
    // Cb and Cr share set 1; each component keeps its own last DC, as DC is coded against the
    // previous block of that component.
    const int table = component == 0 ? 0 : 1;
    if (!m_writer.writeBlock(block, nonzero, m_lastDc[component], m_tables->dc[std::size_t(table)],
                             m_tables->ac[std::size_t(table)]))
        throw std::logic_error("a coefficient beyond baseline from an 8-bit picture");
}

void PlaneEncoder::writePlanes(const ConstPlaneRows& planes)
{
    if (m_library) {
        m_library->writePlanes(planes);
        return;
    }
    // Calls after the last MCU row add nothing.
    if (m_mcuRow >= m_mcuRows)
        return;
    // Which rows are flat, checked once for each row given: a layer's white rows are one row
    // given again and again, and the transform need not look at them block by block.
    const auto differingRows = [&](const std::uint8_t* const* rows, int count, int width, const SparseForwardDct& transform) {
        // Bit r set means row r must be transformed. The first row found flat becomes the
        // reference, and later rows with that same pointer stay clear; any other row is marked,
        // flat or not. Eight pointers to one white row give 0.
        unsigned mask = 0;
        const std::uint8_t* flat = nullptr;
        for (int r = 0; r < count; ++r) {
            if (rows[r] == flat)
                continue;
            if (!flat && transform.isFlat(rows[r], width))
                flat = rows[r];
            else
                mask |= 1u << r;
        }
        return mask;
    };
    // Luma bits 0 to 7 are the upper block row and 8 to 15 the lower, hence the shift by 8 * by
    // below.
    const unsigned luma = differingRows(planes[0], kPlaneRowsPerWrite, m_lumaPlaneWidth, m_tables->transforms[0]);
    const unsigned chroma[2] = {differingRows(planes[1], kPlaneRowsPerWrite / 2, m_chromaPlaneWidth, m_tables->transforms[1]),
                                differingRows(planes[2], kPlaneRowsPerWrite / 2, m_chromaPlaneWidth, m_tables->transforms[1])};
    DctBlock dct, quantised;
    for (int mcu = 0; mcu < m_mcusPerRow; ++mcu) {
        for (int by = 0; by < 2; ++by) {
            for (int bx = 0; bx < 2; ++bx) {
                const int column = 2 * mcu + bx;
                // An MCU always codes four luma blocks; with 5 block columns and 3 MCUs, column 5
                // falls past the edge.
                if (column < m_lumaBlocksWide && 2 * m_mcuRow + by < m_lumaBlocksHigh) {
                    if (m_tables->transforms[0].transform(planes[0] + 8 * by, 8 * column, luma >> (8 * by) & 0xFF, dct) == 0)
                        writeBlock(m_tables->flatQuantised[0], m_tables->flatNonzero[0], 0);
                    else
                        writeBlock(quantised, m_tables->quantisers[0].quantise(dct, quantised), 0);
                } else {
                    // jccoefct.c: a dummy block past the edge repeats the previous block's DC
                    // and has no AC.
                    quantised.fill(0);
                    // Repeating the last DC makes the coded difference zero.
                    quantised[0] = std::int16_t(m_lastDc[0]);
                    writeBlock(quantised, 0, 0);
                }
            }
        }
        // Chroma needs no dummy blocks: each MCU has one Cb and one Cr block, inside the padded
        // chroma plane.
        for (int c = 1; c < 3; ++c) {
            if (m_tables->transforms[1].transform(planes[std::size_t(c)], 8 * mcu, chroma[c - 1], dct) == 0)
                writeBlock(m_tables->flatQuantised[1], m_tables->flatNonzero[1], c);
            else
                writeBlock(quantised, m_tables->quantisers[1].quantise(dct, quantised), c);
        }
    }
    ++m_mcuRow;
}

std::vector<std::uint8_t> PlaneEncoder::takeBytes()
{
    if (m_library)
        return m_library->takeBytes();
    // The header goes out with the first call only; clear makes the moved-from vector surely empty
    // for later calls.
    std::vector<std::uint8_t> bytes = std::move(m_header);
    m_header.clear();
    const std::vector<std::uint8_t> coded = m_writer.takeBytes();
    bytes.insert(bytes.end(), coded.begin(), coded.end());
    return bytes;
}

std::vector<std::uint8_t> PlaneEncoder::finish()
{
    if (m_library)
        return m_library->finish();
    // A later finish only hands over what takeBytes gives, with no check, no flush and no second
    // end marker.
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

bool PlaneEncoder::ownCoderAgrees()
{
    // Once per process: should the library code some block differently from ours (another
    // build or version of it), it codes every file.
    static const bool agrees = sampleFile(Coder::Own) == sampleFile(Coder::Library);
    return agrees;
}

// A small picture with the edges of a layer's: odd block counts (dummy blocks right and
// below), white blocks, blocks with one or two rows that are not white, noise and extremes.
std::vector<std::uint8_t> PlaneEncoder::sampleFile(Coder coder)
{
    constexpr int kSize = 37;
    PlaneEncoder encoder(kSize, kSize, coder, true);
    // Reseeded on every call, so both coders get identical samples.
    std::uint32_t random = 12345;
    const auto sample = [&](int y, int x, std::uint8_t white) -> std::uint8_t {
        random = random * 1103515245u + 12345u;
        const std::uint8_t noise = std::uint8_t(random >> 16);
        const std::uint8_t extreme = (x + y) % 2 ? 255 : 0;
        // Block rows cycle through six kinds: white; a noisy row 3; a noisy row 1 with an
        // alternating 0/255 row 6; all noise; all alternating; white with a black row 7.
        switch (y / 8 % 6) {
        case 0: return white;
        case 1: return y % 8 == 3 ? noise : white;
        case 2: return y % 8 == 1 ? noise : y % 8 == 6 ? extreme : white;
        case 3: return noise;
        case 4: return extreme;
        default: return y % 8 == 7 ? 0 : white;
        }
    };
    // Whole writes for each MCU row, (37 + 15) / 16 = 3 of them, so rows past the picture are fed
    // too.
    const int rows = kPlaneRowsPerWrite * ((kSize + 15) / 16);
    using Plane = std::vector<std::vector<std::uint8_t>>;
    Plane luma(static_cast<std::size_t>(rows)), cb(static_cast<std::size_t>(rows / 2)), cr(static_cast<std::size_t>(rows / 2));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < encoder.lumaPlaneWidth(); ++x)
            luma[std::size_t(y)].push_back(sample(y, x, Tables::kWhiteLuma));
    }
    for (int y = 0; y < rows / 2; ++y) {
        for (int x = 0; x < encoder.chromaPlaneWidth(); ++x) {
            cb[std::size_t(y)].push_back(sample(y + 3, x, Tables::kWhiteChroma));
            cr[std::size_t(y)].push_back(sample(y, x, Tables::kWhiteChroma));
        }
    }
    std::vector<std::uint8_t> file;
    for (int top = 0; top < rows; top += kPlaneRowsPerWrite) {
        std::array<const std::uint8_t*, kPlaneRowsPerWrite> y;
        std::array<const std::uint8_t*, kPlaneRowsPerWrite / 2> u, v;
        for (int i = 0; i < kPlaneRowsPerWrite; ++i)
            y[std::size_t(i)] = luma[std::size_t(top + i)].data();
        for (int i = 0; i < kPlaneRowsPerWrite / 2; ++i) {
            u[std::size_t(i)] = cb[std::size_t(top / 2 + i)].data();
            v[std::size_t(i)] = cr[std::size_t(top / 2 + i)].data();
        }
        encoder.writePlanes({y.data(), u.data(), v.data()});
    }
    // Nothing was taken earlier, so finish returns the header, the blocks and EOI together.
    std::vector<std::uint8_t> rest = encoder.finish();
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

}  // namespace jpeg
