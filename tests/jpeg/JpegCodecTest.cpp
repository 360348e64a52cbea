/*
 * Checks jpeg::Decoder and jpeg::Encoder against libjpeg's own tools through the oracle helpers:
 * decoded pixels against djpeg, encoded bytes against cjpeg, and faults against libjpeg's error
 * codes. decodeAll drives the decoder in the order start, then readRows in small bands, then
 * finish, reading the output format and palette only after start; encodeAll feeds rows in bands
 * and takes the file from finish. Other tests cover 8-bit palette output, four-component ink
 * files, concurrent objects on several threads, bytes taken while encoding, sources read in pieces
 * or cut short, and cancellation.
 */
#include "Oracle.h"
#include "PieceSource.h"
#include "../FourComponentJpeg.h"

#include <jpeg/JpegCodec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <thread>
#include <jerror.h>
#include <jpeglib.h>

namespace {

using oracle::Raster;

struct Decoded {
    // Three bytes per pixel for 24-bit output, one palette index per pixel for 8-bit output.
    Raster raster;  // RGB triples, or palette indexes
    TPixelFormat format = TPixelFormat::pf24bit;
    std::vector<TColor> palette;
};

// Calls start first, since outputFormat and palette are read only after it; the caller may ask for
// 8-bit, and the decoder's answer in outputFormat decides the raster's layout.
Decoded decodeAll(jpeg::Decoder& decoder, TPixelFormat requested = TPixelFormat::pf24bit)
{
    decoder.start(requested);
    Decoded out;
    out.format = decoder.outputFormat();
    out.palette = decoder.palette();
    const int components = out.format == TPixelFormat::pf8bit ? 1 : 3;
    out.raster = Raster{decoder.width(), decoder.height(), components,
                        std::vector<std::uint8_t>(std::size_t(decoder.width()) * decoder.height() * components)};
    std::vector<std::uint8_t*> rows;
    for (int y = 0; y < decoder.height(); ++y)
        rows.push_back(out.raster.row(y));
    // Odd band sizes so bands end inside libjpeg's row groups.
    int y = 0;
    // Bands of up to 7 rows; for a height of 277 that is 39 bands of 7 and one of 4, and the loop
    // ends once readRows returns 0, which it must do when asked for zero rows at the bottom.
    while (int got = decoder.readRows(rows.data() + y, std::min(7, decoder.height() - y)))
        y += got;
    // A decoder that stops handing out rows early leaves y short of the height and fails here.
    EXPECT_EQ(y, decoder.height());
    decoder.finish();
    return out;
}

Decoded decodeAll(const std::vector<std::uint8_t>& bytes, TPixelFormat requested = TPixelFormat::pf24bit)
{
    jpeg::Decoder decoder(bytes);
    return decodeAll(decoder, requested);
}

// Feeds rows in bands of 5, so a height of 17 goes in as 5, 5, 5 and 2 rows and a height of 1 as
// one band.
std::vector<std::uint8_t> encodeAll(const Raster& rgb)
{
    jpeg::Encoder encoder(rgb.width, rgb.height);
    for (int y = 0; y < rgb.height; y += 5) {
        std::vector<const std::uint8_t*> rows;
        for (int i = y; i < std::min(y + 5, rgb.height); ++i)
            rows.push_back(rgb.row(i));
        encoder.writeRows(rows.data(), int(rows.size()));
    }
    return encoder.finish();
}

/// Palette-index rows as the greys (or colours) they stand for.
Raster expand(const Decoded& decoded, int components)
{
    Raster out{decoded.raster.width, decoded.raster.height, components, {}};
    for (std::uint8_t index : decoded.raster.pixels) {
        // palette.at throws on an index past the palette's end rather than reading beyond it.
        const TColor colour = decoded.palette.at(index);
        out.pixels.push_back(redOf(colour));
        // For one component only the red value is kept, which for a grey palette entry equals the
        // other two.
        if (components == 3) {
            out.pixels.push_back(greenOf(colour));
            out.pixels.push_back(blueOf(colour));
        }
    }
    return out;
}

TEST(JpegCodec, DecodesLikeDjpeg)
{
    struct Case {
        const char* name;
        int width, height, components;
        const char* cjpegOptions;
    };
    // Covers sizes that are not whole MCUs, progressive and 4:4:4 files, restart markers and a
    // single pixel.
    const Case cases[] = {
        {"baseline colour, odd size", 333, 277, 3, "-quality 85"},
        {"progressive colour", 333, 277, 3, "-quality 75 -progressive"},
        {"4:4:4 colour", 96, 50, 3, "-sample 1x1"},
        {"restart markers", 200, 120, 3, "-restart 2"},
        {"one pixel", 1, 1, 3, ""},
    };
    oracle::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto jpegBytes = oracle::cjpeg(dir, oracle::photoLike(c.width, c.height, c.components), c.cjpegOptions);
        const Decoded ours = decodeAll(jpegBytes);
        // A colour file asked for the default format must come back as 24-bit.
        EXPECT_EQ(ours.format, TPixelFormat::pf24bit);
        expectSamePixels(ours.raster, oracle::djpeg(dir, jpegBytes, "-ppm"));
    }
}

TEST(JpegCodec, EncodesLikeCjpegQuality90Baseline)
{
    oracle::TempDir dir;
    for (auto [width, height] : {std::pair{333, 277}, std::pair{2, 2}, std::pair{17, 1}, std::pair{640, 480}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Raster pixels = oracle::photoLike(width, height, 3, unsigned(width));
        // The encoder's whole file must equal cjpeg's byte for byte, headers and entropy-coded
        // data alike.
        EXPECT_EQ(encodeAll(pixels), oracle::cjpeg(dir, pixels, "-quality 90 -baseline"));
    }
}

}  // namespace

namespace {

TEST(JpegCodec, GrayscaleDecodesTo236DitheredGreysLikeDjpeg)
{
    oracle::TempDir dir;
    for (const char* options : {"-grayscale", "-grayscale -progressive"}) {
        SCOPED_TRACE(options);
        // A grey source fed through -grayscale as well as a colour one.
        const auto jpegBytes = oracle::cjpeg(dir, oracle::photoLike(333, 277, 3), options);
        const Decoded ours = decodeAll(jpegBytes);
        ASSERT_EQ(ours.format, TPixelFormat::pf8bit);
        ASSERT_EQ(ours.palette.size(), 236u);
        for (int j = 0; j < 236; ++j) {
            // Level j is j * 255 / 235 rounded to nearest, the 117 being about half of 235; j = 0
            // gives 0, j = 118 gives 30207 / 235 = 128, and j = 235 gives 255.
            const int grey = (j * 255 + 117) / 235;
            ASSERT_EQ(ours.palette[std::size_t(j)], rgbColor(grey, grey, grey)) << "level " << j;
        }
        // The palette indexes, turned back into greys, must match djpeg's one-pass Floyd-Steinberg
        // dither to 236 levels.
        expectSamePixels(expand(ours, 1), oracle::djpeg(dir, jpegBytes, "-colors 236 -onepass -dither fs"));
    }
}

TEST(JpegCodec, ColourFileAskedFor8BitGivesOnePassQuantisedRowsLikeDjpeg)
{
    oracle::TempDir dir;
    const auto jpegBytes = oracle::cjpeg(dir, oracle::photoLike(160, 90, 3), "");
    const Decoded ours = decodeAll(jpegBytes, TPixelFormat::pf8bit);
    ASSERT_EQ(ours.format, TPixelFormat::pf8bit);
    // A colour palette may use fewer than its 236 places, so only the upper bound is checked.
    EXPECT_LE(ours.palette.size(), 236u);
    expectSamePixels(expand(ours, 3), oracle::djpeg(dir, jpegBytes, "-colors 236 -onepass -dither fs -ppm"));
}

}  // namespace

namespace {

TEST(JpegCodec, FourComponentFilesDecodeToRgb)
{
    // Flat 16x16 patches, so that coding changes the ink by a step or two at most.
    struct Patch {
        std::uint8_t c, m, y, k;  // ink amounts, 255 = full
        TColor rgb;
    };
    const Patch patches[] = {
        {0, 0, 0, 0, clWhite},
        {0, 0, 0, 255, clBlack},
        {255, 0, 0, 0, rgbColor(0, 255, 255)},
        {0, 255, 255, 0, rgbColor(255, 0, 0)},
        {0, 0, 0, 128, rgbColor(127, 127, 127)},
        {64, 128, 0, 51, rgbColor(153, 102, 204)},
    };
    struct Case {
        const char* name;
        J_COLOR_SPACE stored;
        bool adobe;  // Adobe files store ink inverted: 0 means full ink
    };
    const Case cases[] = {
        {"Adobe CMYK", JCS_CMYK, true},
        {"Adobe YCCK", JCS_YCCK, true},
        {"plain CMYK without the Adobe marker", JCS_CMYK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raster ink{16 * int(std::size(patches)), 16, 4, {}};
        // Each row lays the patches side by side, 16 pixels each, four ink bytes per pixel,
        // inverted for the Adobe cases.
        for (int y = 0; y < ink.height; ++y)
            for (const Patch& p : patches)
                for (int x = 0; x < 16; ++x)
                    for (std::uint8_t amount : {p.c, p.m, p.y, p.k})
                        ink.pixels.push_back(c.adobe ? std::uint8_t(255 - amount) : amount);
        // Quality 100 keeps the coding error small enough for the tolerance below.
        const Decoded ours = decodeAll(testing_files::fourComponentJpeg(ink.pixels, ink.width, ink.height, c.stored, c.adobe, 100));
        ASSERT_EQ(ours.format, TPixelFormat::pf24bit);
        for (std::size_t i = 0; i < std::size(patches); ++i) {
            // Row 8 and column i * 16 + 8 sample the middle of patch i, away from the edges where
            // neighbouring patches blur into it.
            const std::uint8_t* pixel = ours.raster.row(8) + (i * 16 + 8) * 3;
            SCOPED_TRACE("patch " + std::to_string(i));
            EXPECT_NEAR(pixel[0], redOf(patches[i].rgb), 3);
            EXPECT_NEAR(pixel[1], greenOf(patches[i].rgb), 3);
            EXPECT_NEAR(pixel[2], blueOf(patches[i].rgb), 3);
        }
    }
}

TEST(JpegCodec, ObjectsOnSeveralThreadsAtOnceGiveTheSameBytes)
{
    oracle::TempDir dir;
    std::vector<std::vector<std::uint8_t>> files;
    for (const char* options : {"", "-progressive", "-grayscale", "-sample 1x1"})
        files.push_back(oracle::cjpeg(dir, oracle::photoLike(200, 150, 3, unsigned(files.size() + 1)), options));

    // Decode each file and encode what it gave, once alone and then all at once.
    auto roundTrip = [](const std::vector<std::uint8_t>& file) {
        const Decoded decoded = decodeAll(file);
        // Palette results are expanded back to RGB triples, which is what encodeAll passes to the
        // encoder.
        return encodeAll(decoded.format == TPixelFormat::pf8bit ? expand(decoded, 3) : decoded.raster);
    };
    std::vector<std::vector<std::uint8_t>> alone;
    for (const auto& file : files)
        alone.push_back(roundTrip(file));

    // Every result and failure slot exists before any thread starts and each thread writes only
    // its own index, so the vectors are never resized while threads run.
    std::vector<std::vector<std::uint8_t>> together(files.size());
    std::vector<std::exception_ptr> failures(files.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < files.size(); ++i)
        threads.emplace_back([&, i] {
            try {
                // Three rounds per thread, so the threads' decodes and encodes overlap in time.
                for (int repeat = 0; repeat < 3; ++repeat)
                    together[i] = roundTrip(files[i]);
            } catch (...) {
                // An exception escaping a thread's function would call std::terminate, so it is
                // kept and checked after join.
                failures[i] = std::current_exception();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(failures[i]);
        EXPECT_EQ(together[i], alone[i]);
    }
}

TEST(JpegCodec, EncodedBytesCanBeTakenWhileEncoding)
{
    // A large picture, so the encoder has finished bytes to hand out long before the last row.
    const Raster pixels = oracle::photoLike(1600, 1200, 3, 9);
    const std::vector<std::uint8_t> whole = encodeAll(pixels);

    jpeg::Encoder encoder(pixels.width, pixels.height);
    std::vector<std::uint8_t> streamed;
    std::size_t pieces = 0;
    for (int y = 0; y < pixels.height; ++y) {
        const std::uint8_t* row = pixels.row(y);
        encoder.writeRows(&row, 1);
        // takeBytes hands out what is ready and finish only what remains, so the pieces joined in
        // order must equal the whole file.
        const std::vector<std::uint8_t> piece = encoder.takeBytes();
        pieces += piece.empty() ? 0 : 1;
        streamed.insert(streamed.end(), piece.begin(), piece.end());
    }
    const std::vector<std::uint8_t> rest = encoder.finish();
    streamed.insert(streamed.end(), rest.begin(), rest.end());
    EXPECT_EQ(streamed, whole);
    EXPECT_GT(pieces, 1u) << "bytes came out before the end";
}

TEST(JpegCodec, FaultsSurfaceAsEJPEGWithLibjpegsCode)
{
    struct Case {
        const char* name;
        std::function<void()> action;
        int code;
    };
    const std::vector<std::uint8_t> notJpeg = {'G', 'I', 'F', '8', '9', 'a'};
    // Each action only constructs the object, so the constructor itself must throw EJPEG.
    const Case cases[] = {
        {"empty buffer", [] { jpeg::Decoder decoder({}); }, JERR_INPUT_EMPTY},
        {"not a JPEG file", [&] { jpeg::Decoder decoder(notJpeg); }, JERR_NO_SOI},
        {"zero width", [] { jpeg::Encoder encoder(0, 5); }, JERR_EMPTY_IMAGE},
        {"negative height", [] { jpeg::Encoder encoder(5, -1); }, JERR_EMPTY_IMAGE},
        {"wider than JPEG allows", [] { jpeg::Encoder encoder(65501, 1); }, JERR_IMAGE_TOO_BIG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.action();
            // Reached only when the action returned without throwing.
            ADD_FAILURE() << "no error";
        } catch (const EJPEG& e) {
            EXPECT_EQ(e.code(), c.code);
        }
    }
}

TEST(JpegCodec, AFileReadInPiecesDecodesAsFromMemory)
{
    // What a decode ends with: its pixels, or the code of the fault that stopped it.
    struct Outcome {
        Decoded decoded;
        int fault = 0;
    };
    // The factory is called inside the try, so a fault in the constructor is caught as well as one
    // in decoding; a fault of 0 means the decode ran to the end.
    const auto outcomeOf = [](auto makeDecoder) {
        Outcome outcome;
        try {
            jpeg::Decoder decoder = makeDecoder();
            outcome.decoded = decodeAll(decoder);
        } catch (const EJPEG& e) {
            outcome.fault = e.code();
        }
        return outcome;
    };
    const auto expectSame = [](const Outcome& read, const Outcome& expected) {
        // The fault codes must match first; pixels and palette are compared only once both decodes
        // ended the same way.
        ASSERT_EQ(read.fault, expected.fault);
        EXPECT_EQ(read.decoded.raster.pixels, expected.decoded.raster.pixels);
        EXPECT_EQ(read.decoded.palette, expected.decoded.palette);
    };
    const auto cut = [](std::vector<std::uint8_t> file, std::size_t size) {
        file.resize(size);
        return file;
    };

    oracle::TempDir dir;
    const std::vector<std::uint8_t> baseline = oracle::cjpeg(dir, oracle::photoLike(97, 61, 3), "-quality 85");
    std::vector<std::uint8_t> damaged = baseline;
    // Overwrites 40 bytes in the middle of the file with the pattern i * 37, damaging the
    // entropy-coded data.
    for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 40; ++i)
        damaged[i] = std::uint8_t(i * 37);
    const std::pair<const char*, std::vector<std::uint8_t>> files[] = {
        {"baseline", baseline},
        {"progressive", oracle::cjpeg(dir, oracle::photoLike(97, 61, 3), "-progressive")},
        {"restart markers", oracle::cjpeg(dir, oracle::photoLike(97, 61, 3), "-restart 1B")},
        {"grayscale", oracle::cjpeg(dir, oracle::photoLike(40, 30, 1), "")},
        {"damaged data", damaged},
        {"cut short in the data", cut(baseline, baseline.size() * 2 / 3)},
        {"cut short in the header", cut(baseline, 100)},
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        const Outcome expected = outcomeOf([&] { return jpeg::Decoder(file); });
        // Pieces of 1 byte, of 1000, and of 1 MiB, which takes the whole file in one read.
        for (const std::size_t piece : {1, 1000, 1 << 20}) {
            SCOPED_TRACE(piece);
            PieceSource source(file, piece);
            expectSame(outcomeOf([&] { return jpeg::Decoder(source); }), expected);
        }
    }

    // A file that stops reading decodes as one that ends there; one that reads nothing as an
    // empty one.
    for (const std::size_t end : {std::size_t(0), std::size_t(300), baseline.size() / 2}) {
        SCOPED_TRACE(end);
        PieceSource failing(baseline, 512, end);
        const std::vector<std::uint8_t> shorter = cut(baseline, end);
        expectSame(outcomeOf([&] { return jpeg::Decoder(failing); }),
                   outcomeOf([&] { return jpeg::Decoder(shorter); }));
    }
    // A source with no bytes at all must fail as an empty buffer does.
    PieceSource nothing(std::span<const std::uint8_t>{}, 512);
    EXPECT_EQ(outcomeOf([&] { return jpeg::Decoder(nothing); }).fault, JERR_INPUT_EMPTY);
}

TEST(JpegCodec, StoppingEarlyIsNoFault)
{
    oracle::TempDir dir;
    jpeg::Decoder decoder(oracle::cjpeg(dir, oracle::photoLike(64, 64, 3), ""));
    decoder.start();
    std::vector<std::uint8_t> row(64 * 3);
    std::uint8_t* rows[] = {row.data()};
    EXPECT_EQ(decoder.readRows(rows, 1), 1);
    // After one row the decoder points at row 1, and finish with the remaining rows unread must
    // not throw.
    EXPECT_EQ(decoder.nextRow(), 1);
    EXPECT_NO_THROW(decoder.finish());
}

// A decode can be given up at every stage libjpeg allows: inside start(), which takes in every
// scan of a progressive file, and between bands of rows. A flag never set changes nothing.
TEST(JpegCodec, ACancelledDecodeStopsWhereItIs)
{
    oracle::TempDir dir;
    // A large progressive file, so start() reads many scans before the first row and cancelling
    // inside it stops real work.
    const std::vector<std::uint8_t> progressive = oracle::cjpeg(dir, oracle::photoLike(2000, 1500, 3), "-progressive");

    // Sets the flag once the decoder has read half of the file, and remembers how far it read;
    // small pieces, so that the decoder could read on after the flag.
    class CancellingSource final : public jpeg::ByteSource {
    public:
        CancellingSource(std::span<const std::uint8_t> bytes, std::atomic<bool>& cancelled)
            : m_file(bytes, 4096), m_size(bytes.size()), m_cancelled(cancelled)
        {
        }
        std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) noexcept override
        {
            const std::size_t got = m_file.read(offset, into);
            // furthest is the highest offset read so far; once it reaches half the file the flag
            // is set for the decoder to see.
            furthest = std::max(furthest, offset + got);
            if (furthest >= m_size / 2)
                m_cancelled = true;
            return got;
        }
        std::uint64_t furthest = 0;

    private:
        PieceSource m_file;
        std::uint64_t m_size;
        std::atomic<bool>& m_cancelled;
    };
    std::vector<std::uint8_t> row(2000 * 3);
    std::uint8_t* rows[] = {row.data()};
    {
        SCOPED_TRACE("in start()");
        std::atomic<bool> cancelled{false};
        CancellingSource source(progressive, cancelled);
        jpeg::Decoder decoder(source);
        decoder.cancelWhen(cancelled);
        EXPECT_THROW(decoder.start(), EJPEGCancelled);
        // The decoder must stop well before the end: less than three quarters of the file read.
        EXPECT_LT(source.furthest, progressive.size() * 3 / 4);
        // Once a decode is cancelled, a later call throws again rather than going on.
        EXPECT_THROW(decoder.readRows(rows, 1), EJPEGCancelled);
    }
    {
        SCOPED_TRACE("between bands");
        std::atomic<bool> cancelled{false};
        jpeg::Decoder decoder(oracle::cjpeg(dir, oracle::photoLike(64, 64, 3), ""));
        decoder.cancelWhen(cancelled);
        decoder.start();
        EXPECT_EQ(decoder.readRows(rows, 1), 1);
        cancelled = true;
        // The flag is set between bands, so the next band is refused.
        EXPECT_THROW(decoder.readRows(rows, 1), EJPEGCancelled);
        // The refused band does not move the decoder on; it still points at row 1.
        EXPECT_EQ(decoder.nextRow(), 1);
        EXPECT_THROW(decoder.finish(), EJPEGCancelled);
    }
    {
        SCOPED_TRACE("never set");
        std::atomic<bool> cancelled{false};
        jpeg::Decoder decoder(progressive);
        decoder.cancelWhen(cancelled);
        // An attached flag that stays false must leave the decoded pixels exactly as without one.
        EXPECT_EQ(decodeAll(decoder).raster.pixels, decodeAll(progressive).raster.pixels);
    }
}

}  // namespace
