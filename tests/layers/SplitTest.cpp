/*
 * Checks split, which decodes a JPEG photograph and writes one JPEG file per layer into a bmp
 * folder under the given folder text. Each layer keeps the photograph's rows whose index modulo 10
 * is the layer's number and is white elsewhere. Layer files are compared byte for byte with what
 * both TJPEGImage and cjpeg make of a reference layer built one pixel at a time. The failure tests
 * plant old layer files first: a bad photograph, an unwritable folder, too few threads, a memory
 * limit or a file-size limit must leave those files as they were and leave no temporary file
 * behind. The LayerFixture helpers supply the drive E folders and catch the message of whatever
 * split raises.
 */
#include "LayerFixture.h"

#include <imaging/TJPEGImage.h>
#include <jpeg/JpegCodec.h>
#include <layers/LayerDecoder.h>
#include <layers/LayerEncoder.h>
#include <layers/LayerSet.h>
#include <layers/Split.h>
#include <platform/fs/FileSystem.h>

#include <jerror.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <set>

namespace {

using namespace layers;
namespace stdfs = std::filesystem;

// This is the first of the two expected encodings of a layer file: the bitmap goes through
// TJPEGImage's Assign and SaveToBytes.
Bytes saveWithProgram(const TBitmap& bitmap)
{
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    return jpeg.SaveToBytes();
}

// Layer k built the obvious way, one pixel at a time: rows y % 10 == k from the photograph,
// every other pixel white.
TBitmap referenceLayer(const TBitmap& photo, int layer)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(photo.Width(), photo.Height());
    // For example, layer 3 copies rows 3, 13, 23 and so on, and every other row is white; a
    // photograph of 5 rows leaves layers 5 to 9 entirely white.
    for (int y = 0; y < photo.Height(); ++y) {
        for (int x = 0; x < photo.Width(); ++x)
            bitmap.SetPixel(x, y, y % 10 == layer ? photo.Pixel(x, y) : clWhite);
    }
    return bitmap;
}

// The names are sorted because they are compared, as one whole vector, with the listing of the
// folder.
std::vector<std::string> layerNames(const std::string& entry)
{
    std::vector<std::string> names;
    for (int k = 0; k < kLayerCount; ++k)
        names.push_back(layerFileName(entry, k));
    std::sort(names.begin(), names.end());
    return names;
}

class SplitTest : public LayerFixture {
protected:
    enum class Photo { Colour, Grey, Progressive, Truncated };

    // The seed defaults to 1, so cases of the same size and kind get the same pixels.
    Bytes makePhoto(Photo kind, int width, int height, unsigned seed = 1)
    {
        const Pixels pixels = photoPixels(width, height, seed);
        if (kind == Photo::Grey) {
            // The width is widened to size_t before the multiply, so the product is not taken in
            // int.
            std::vector<std::uint8_t> greys(std::size_t(width) * height);
            for (std::size_t i = 0; i < greys.size(); ++i)
                greys[i] = pixels.rgb[i * 3 + 1];
            return cjpegGrayscale(width, height, greys);
        }
        if (kind == Photo::Progressive)
            return cjpeg(pixels, "-progressive");
        Bytes jpeg = encodeWithProgram(pixels);
        // Keeping two thirds of the bytes cuts the file short, for example 3000 bytes become 2000,
        // so the scan ends early.
        if (kind == Photo::Truncated)
            jpeg.resize(jpeg.size() * 2 / 3);
        return jpeg;
    }

    // Each layer file is what TJPEGImage saves for the reference layer, and what cjpeg makes of
    // the same pixels.
    void expectLayersOf(const Bytes& photo, const stdfs::path& folder, const std::string& entry)
    {
        // References come from the decoded photograph, so a truncated or progressive photograph is
        // judged by the pixels its decode actually gives.
        const TBitmap source = decodeWithProgram(photo);
        for (int k = 0; k < kLayerCount; ++k) {
            SCOPED_TRACE("layer " + std::to_string(k));
            const Bytes written = readFile(folder / layerFileName(entry, k));
            const TBitmap reference = referenceLayer(source, k);
            // Both encoders must agree with the written file, so split's output is pinned to two
            // independent encodings of the same layer.
            EXPECT_EQ(written, saveWithProgram(reference));
            EXPECT_EQ(written, cjpeg(pixelsOf(reference)));
            const jpeg::Decoder decoder(written);
            // Three components are expected even for a grey photograph, because the reference
            // layer is a 24-bit bitmap.
            EXPECT_EQ(decoder.header().components, 3);
            EXPECT_EQ(decoder.header().width, source.Width());
            EXPECT_EQ(decoder.header().height, source.Height());
            // This applies only to short photographs: with 5 rows, layers 5 to 9 hold no row of
            // the photograph.
            if (k >= source.Height()) {
                EXPECT_EQ(written, encodeWithProgram(whitePixels(source.Width(), source.Height())))
                    << "a layer below the picture's last row is white";
            }
        }
    }
};

TEST_F(SplitTest, WritesTheTenLayers)
{
    // hostFolder is where the folder text, after a bmp subfolder is added, lands on the host.
    // currentDirectory is null unless a relative folder text needs a base. A threads value of 0
    // leaves the count to split.
    struct Case {
        const char* name;
        Photo photo;
        int width, height;
        const char* folderText;
        const char* hostFolder;  // under drive E, where the layers land
        const char* currentDirectory;
        int threads;
    } const cases[] = {
        {"640 x 480", Photo::Colour, 640, 480, "e:\\korvanta\\bmp", "korvanta/bmp/bmp", nullptr, 0},
        {"one thread", Photo::Colour, 67, 45, "e:\\korvanta\\bmp", "korvanta/bmp/bmp", nullptr, 1},
        {"three threads", Photo::Colour, 67, 45, "e:\\korvanta\\bmp", "korvanta/bmp/bmp", nullptr, 3},
        {"a thread per layer", Photo::Colour, 33, 71, "e:\\korvanta\\bmp", "korvanta/bmp/bmp", nullptr, 10},
        {"5 rows", Photo::Colour, 21, 5, "e:\\korvanta\\bmp", "korvanta/bmp/bmp", nullptr, 2},
        {"25 rows", Photo::Colour, 19, 25, "e:\\korvanta\\bmp", "korvanta/bmp/bmp", nullptr, 2},
        {"1 x 1", Photo::Colour, 1, 1, "e:\\korvanta\\bmp", "korvanta/bmp/bmp", nullptr, 2},
        {"grayscale", Photo::Grey, 50, 37, "e:\\korvanta\\bmp", "korvanta/bmp/bmp", nullptr, 2},
        {"progressive", Photo::Progressive, 70, 41, "e:\\korvanta\\bmp", "korvanta/bmp/bmp", nullptr, 2},
        {"cut short", Photo::Truncated, 64, 64, "e:\\korvanta\\bmp", "korvanta/bmp/bmp", nullptr, 2},
        {"trailing backslash", Photo::Colour, 30, 22, "e:\\korvanta\\bmp\\", "korvanta/bmp/bmp", nullptr, 2},
        {"spaces kept", Photo::Colour, 30, 22, "e:\\with spaces ", "with spaces /bmp", nullptr, 2},
        {"relative", Photo::Colour, 30, 22, "bmp", "korvanta/bmp/bmp", "e:\\korvanta", 2},
        {"relative with spaces", Photo::Colour, 30, 22, " sub", "korvanta/ sub/bmp", "e:\\korvanta", 2},
    };
    // For example, "e:\korvanta\bmp" puts the layers in korvanta/bmp/bmp, and "e:\with spaces "
    // keeps its trailing space in "with spaces /bmp".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const stdfs::path folder = driveE() / c.hostFolder;
        // This clears the previous case's layers before the next split writes its own.
        stdfs::remove_all(readerFolder());
        stdfs::create_directories(folder);
        const Bytes photo = makePhoto(c.photo, c.width, c.height);
        const std::string path = putPhoto("cat.jpg", photo);
        // A relative folder text such as "bmp" is resolved against e:\korvanta and becomes
        // korvanta/bmp/bmp.
        if (c.currentDirectory)
            fs::setCurrentDirectory(c.currentDirectory);

        // An empty message means split raised nothing.
        ASSERT_EQ(raisedBy([&] { split(path, "cat.jpg", c.folderText, c.threads); }).message, "");

        EXPECT_EQ(namesIn(folder), layerNames("cat.jpg"));
        expectLayersOf(photo, folder, "cat.jpg");
        stdfs::remove_all(folder);
    }
}

// The self-check that lets split take its own encoding holds it to libjpeg on its sample.
TEST(SplitSelfCheck, OwnEncodingAgreesWithLibjpeg)
{
    // The test holds split's own encoder to libjpeg on its sample. It expects own encoding to be
    // turned on unless the plain-libjpeg switch forces libjpeg.
    EXPECT_TRUE(ownEncodingAgreesWithLibjpeg());
    if (!plainLibjpegForced()) {
        EXPECT_TRUE(ownEncodingEnabled());
    }
}

// A self-check that fails, or the diagnosis switch, hands every layer file to libjpeg whole:
// the files are still what libjpeg makes, and a failed check is said once on stderr.
TEST_F(SplitTest, LibjpegTakesEveryLayerWhenTheSelfCheckFailsOrIsSwitchedOff)
{
    // The test counts how many times this text appears in stderr.
    const std::string said = "encodes a test layer differently from this program's own encoder";
    for (const bool switched : {false, true}) {
        SCOPED_TRACE(switched ? "INTERLAYER_PLAIN_LIBJPEG=1" : "a disagreeing self-check");
        // A libjpeg that writes one byte otherwise in the self-check's sample.
        const EncodingCheckSeam seam([](std::vector<std::uint8_t>& file) { file[file.size() / 2] ^= 1; });
        if (switched)
            ::setenv(kPlainLibjpegVariable, "1", 1);
        testing::internal::CaptureStderr();
        // Every layer's encoder, not just some, must fall back to the library.
        for (int k = 0; k < kLayerCount; ++k)
            EXPECT_TRUE(LayerEncoder(k, 67, 45).usesLibrary()) << "layer " << k;
        const stdfs::path folder = driveE() / "korvanta/bmp/bmp";
        stdfs::create_directories(folder);
        const Bytes photo = makePhoto(Photo::Colour, 67, 45);
        const std::string path = putPhoto("cat.jpg", photo);
        ASSERT_EQ(raisedBy([&] { split(path, "cat.jpg", "e:\\korvanta\\bmp", 3); }).message, "");
        // stderr is read before the variable is unset, so the count covers only this split.
        const std::string errors = testing::internal::GetCapturedStderr();
        ::unsetenv(kPlainLibjpegVariable);
        expectLayersOf(photo, folder, "cat.jpg");
        std::size_t times = 0;
        // Searching again from at + 1 finds each later occurrence, so every repeat is counted.
        for (std::size_t at = errors.find(said); at != std::string::npos; at = errors.find(said, at + 1))
            ++times;
        // The failed check is reported exactly once. Under the switch it is not reported at all.
        EXPECT_EQ(times, switched ? 0u : 1u) << errors;
        stdfs::remove_all(folder);
    }
    // Once the seam is destroyed, the real self-check decides again.
    EXPECT_TRUE(plainLibjpegForced() || ownEncodingEnabled()) << "the seam gone, the real check holds again";
}

TEST_F(SplitTest, FailureBeforeEncodingWritesNothing)
{
    // This plants a file that is not a JPEG, a photograph with an extra frame header, and a
    // truncated photograph, each used by the cases below.
    const Bytes photo = encodeWithProgram(photoPixels(40, 30, 2));
    writeFile(driveE() / "korvanta" / "bmp" / "text.jpg", Bytes{'h', 'e', 'l', 'l', 'o'});
    writeFile(driveE() / "korvanta" / "bmp" / "stray.jpg", withStrayFrameHeader(photo));
    writeFile(driveE() / "korvanta" / "bmp" / "short.jpg", makePhoto(Photo::Truncated, 64, 64));
    putPhoto("cat.jpg", photo);

    // message is what split raises. jpegCode is the libjpeg error code, and 0 when the failure is
    // not a JPEG error.
    struct Case {
        const char* name;
        const char* photoPath;
        const char* folderText;
        std::string message;
        int jpegCode;
    } const cases[] = {
        {"nothing selected", "", "e:\\korvanta\\bmp", "Cannot open file ", 0},
        {"missing photograph", "e:\\korvanta\\bmp\\none.jpg", "e:\\korvanta\\bmp",
         "Cannot open file e:\\korvanta\\bmp\\none.jpg", 0},
        {"not a JPEG file", "e:\\korvanta\\bmp\\text.jpg", "e:\\korvanta\\bmp",
         "JPEG error #" + std::to_string(JERR_NO_SOI), JERR_NO_SOI},
        {"fault found when finishing", "e:\\korvanta\\bmp\\stray.jpg", "e:\\korvanta\\bmp",
         "JPEG error #" + std::to_string(JERR_SOF_DUPLICATE), JERR_SOF_DUPLICATE},
        {"no bmp folder", "e:\\korvanta\\bmp\\cat.jpg", "e:\\nowhere", "Cannot create file e:\\nowhere\\bmp\\cat.~~~", 0},
        // The photograph is decoded whole before any layer is made: its fault comes first.
        {"fault found when finishing, no bmp folder", "e:\\korvanta\\bmp\\stray.jpg", "e:\\nowhere",
         "JPEG error #" + std::to_string(JERR_SOF_DUPLICATE), JERR_SOF_DUPLICATE},
        {"cut short, no bmp folder", "e:\\korvanta\\bmp\\short.jpg", "e:\\nowhere",
         "Cannot create file e:\\nowhere\\bmp\\cat.~~~", 0},
    };
    // Layers of an earlier split, which a failed one must leave alone.
    const Bytes old{'o', 'l', 'd'};
    // Old layers are planted once and must survive every failed case that follows.
    for (int k = 0; k < kLayerCount; ++k)
        writeFile(readerFolder() / layerFileName("cat.jpg", k), old);
    // The nowhere folder exists but has no bmp subfolder, so creating the cat.~~~ file there
    // fails.
    stdfs::create_directories(driveE() / "nowhere");

    for (const Case& c : cases) {
        for (int threads : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            const Raised raised = raisedBy([&] { split(c.photoPath, "cat.jpg", c.folderText, threads); });
            EXPECT_EQ(raised.message, c.message);
            EXPECT_EQ(raised.jpegCode, c.jpegCode);
            EXPECT_EQ(namesIn(readerFolder()), layerNames("cat.jpg"));
            for (int k = 0; k < kLayerCount; ++k)
                EXPECT_EQ(readFile(readerFolder() / layerFileName("cat.jpg", k)), old) << "layer " << k;
            // A failed split creates nothing at all under nowhere.
            EXPECT_TRUE(namesIn(driveE() / "nowhere").empty());
        }
    }
}

TEST_F(SplitTest, LayerThatCannotBeReplacedLeavesTheOldSet)
{
    const Bytes photo = encodeWithProgram(photoPixels(40, 30, 3));
    const std::string path = putPhoto("cat.jpg", photo);
    const Bytes old{'o', 'l', 'd'};
    for (int threads : {1, 2, 10}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        stdfs::remove_all(readerFolder());
        // A directory with the temporary file's name means that file cannot be created.
        stdfs::create_directories(readerFolder() / "cat.$$$");
        for (int k = 0; k < kLayerCount; ++k) {
            // Layer 4 is left unplanted. Only the other nine old files are checked afterwards.
            if (k != 4)
                writeFile(readerFolder() / layerFileName("cat.jpg", k), old);
        }

        EXPECT_EQ(raisedBy([&] { split(path, "cat.jpg", "e:\\korvanta\\bmp", threads); }).message,
                  "Cannot create file e:\\korvanta\\bmp\\bmp\\cat.$$$");

        EXPECT_EQ(namesIn(readerFolder()), layerNames("cat.jpg"));
        // The blocking directory is left where it was.
        EXPECT_TRUE(stdfs::is_directory(readerFolder() / "cat.$$$"));
        for (int k = 0; k < kLayerCount; ++k) {
            if (k != 4) {
                EXPECT_EQ(readFile(readerFolder() / layerFileName("cat.jpg", k)), old) << "layer " << k;
            }
        }
    }
}

TEST_F(SplitTest, GoesOnWithTheThreadsItCanCreate)
{
    const Bytes photo = makePhoto(Photo::Colour, 67, 45);
    const std::string path = putPhoto("cat.jpg", photo);
    // A plain one-thread split gives the bytes that every split under a thread shortage must
    // reproduce.
    split(path, "cat.jpg", "e:\\korvanta\\bmp", 1);
    std::vector<Bytes> normal;
    for (int k = 0; k < kLayerCount; ++k)
        normal.push_back(readFile(readerFolder() / layerFileName("cat.jpg", k)));

    // Each shortage case runs the split with c.threads asked for, and the result must match the
    // normal bytes exactly.
    forEachThreadShortage([&](const ThreadShortage& c) {
        stdfs::remove_all(readerFolder());
        stdfs::create_directories(readerFolder());

        EXPECT_EQ(raisedInChildWith(c, [&] { split(path, "cat.jpg", "e:\\korvanta\\bmp", c.threads); }), "");

        EXPECT_EQ(namesIn(readerFolder()), layerNames("cat.jpg")) << "no temporary is left";
        for (int k = 0; k < kLayerCount; ++k)
            EXPECT_EQ(readFile(readerFolder() / layerFileName("cat.jpg", k)), normal[k]) << "layer " << k;
    });
}

TEST_F(SplitTest, RunsOutOfMemoryCleanly)
{
#if defined(INTERLAYER_SANITIZED)
    // The skip covers only builds that define INTERLAYER_SANITIZED.
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
    // The photograph is 3000 pixels wide, so its buffers are large enough for a limit of a few
    // megabytes to bite.
    const Bytes photo = encodeWithProgram(photoPixels(3000, 90, 6));
    const std::string path = putPhoto("cat.jpg", photo);
    split(path, "cat.jpg", "e:\\korvanta\\bmp", 1);
    std::vector<Bytes> normal;
    for (int k = 0; k < kLayerCount; ++k)
        normal.push_back(readFile(readerFolder() / layerFileName("cat.jpg", k)));
    const Bytes old{'o', 'l', 'd'};

    // From too little memory for anything to enough for every thread: each split either
    // completes or ends in "Out of memory" with the earlier layers as they were.
    std::set<std::string> outcomes;
    // The limit goes from 0 MB to 40 MB, one megabyte at a time, and old layers are planted before
    // each run.
    for (int megabytes = 0; megabytes <= 40; ++megabytes) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        for (int k = 0; k < kLayerCount; ++k)
            writeFile(readerFolder() / layerFileName("cat.jpg", k), old);
        // The split command runs with its arguments and 10 threads under the megabyte limit, and
        // its raised message is returned.
        const std::string raised = raisedInLimitedRun(megabytes, {"split", path, "cat.jpg", "e:\\korvanta\\bmp", "10"});
        outcomes.insert(raised);
        EXPECT_TRUE(raised.empty() || raised == "Out of memory") << raised;
        EXPECT_EQ(namesIn(readerFolder()), layerNames("cat.jpg")) << "no temporary is left";
        for (int k = 0; k < kLayerCount; ++k)
            EXPECT_EQ(readFile(readerFolder() / layerFileName("cat.jpg", k)), raised.empty() ? normal[k] : old) << "layer " << k;
    }
    // Both outcomes must occur, so the range really spans from failing to succeeding.
    EXPECT_EQ(outcomes, (std::set<std::string>{"", "Out of memory"}));
}

TEST_F(SplitTest, WriteFailureLeavesEveryEarlierLayer)
{
    const Bytes photo = encodeWithProgram(photoPixels(200, 150, 8));
    const std::string path = putPhoto("cat.jpg", photo);
    const Bytes old{'o', 'l', 'd'};
    const ThreadShortage cases[] = {{"one thread", 1, -1}, {"ten threads", 10, -1}, {"3 threads of 10", 10, 3}};
    for (const ThreadShortage& c : cases) {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < kLayerCount; ++k)
            writeFile(readerFolder() / layerFileName("cat.jpg", k), old);

        // A file size limit makes a write stop short, as a full disk does.
        EXPECT_EQ(raisedInChildWith(c,
                                    [&] {
                                        // Ignoring SIGXFSZ makes a write past the limit fail with
                                        // an error instead of ending the process with a signal.
                                        std::signal(SIGXFSZ, SIG_IGN);
                                        // Files are limited to 2000 bytes, so writing a layer of a
                                        // 200 x 150 photograph stops short.
                                        const rlimit small{2000, 2000};
                                        if (setrlimit(RLIMIT_FSIZE, &small) != 0)
                                            throw Exception("cannot limit file sizes");
                                        split(path, "cat.jpg", "e:\\korvanta\\bmp", c.threads);
                                    }),
                  "Stream write error");

        EXPECT_EQ(namesIn(readerFolder()), layerNames("cat.jpg")) << "no temporary is left";
        for (int k = 0; k < kLayerCount; ++k)
            EXPECT_EQ(readFile(readerFolder() / layerFileName("cat.jpg", k)), old) << "layer " << k;
    }
}

TEST_F(SplitTest, SplittingAgainReplacesTheLayers)
{
    const Bytes first = encodeWithProgram(photoPixels(48, 36, 4));
    const Bytes second = encodeWithProgram(photoPixels(31, 17, 5));
    // The second photograph is smaller, so the second split must replace every layer rather than
    // leave parts of the first.
    split(putPhoto("cat.jpg", first), "cat.jpg", "e:\\korvanta\\bmp");
    split(putPhoto("cat.jpg", second), "cat.jpg", "e:\\korvanta\\bmp");
    EXPECT_EQ(namesIn(readerFolder()), layerNames("cat.jpg"));
    expectLayersOf(second, readerFolder(), "cat.jpg");
}

}  // namespace
