/*
 * Tests merging an entry's ten layer files back into one bitmap. The layers are either made by
 * split or written straight into the fixed reader folder with putLayers. Each result is checked by
 * expectRowsFromLayers, which rebuilds the expected bitmap from the same layer bytes through the
 * program's plain decoder. Other tests break chosen layers to fix which error is raised first.
 * They also run merge in a child process under thread shortages, and in a fresh process under
 * address-space limits through raisedInLimitedRun.
 */
#include "LayerFixture.h"

#include <jpeg/JpegCodec.h>
#include <layers/LayerSet.h>
#include <layers/Merge.h>
#include <layers/Split.h>

#include <jerror.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace {

using namespace layers;
namespace stdfs = std::filesystem;

using LayerFiles = std::array<Bytes, kLayerCount>;

// Every pixel has the same colour, packed as RGB rows the way Pixels expects.
Pixels solidPixels(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    Pixels p{width, height, {}};
    for (int i = 0; i < width * height; ++i)
        p.rgb.insert(p.rgb.end(), {red, green, blue});
    return p;
}

// The same file claiming another size in its frame header.
Bytes withFrameSize(Bytes jpeg, int width, int height)
{
    // The first FF C0 pair is taken as the SOF0 marker; after it come a two-byte length and a
    // precision byte, then height and width, each big-endian, so 65000 is written as FD E8.
    const std::uint8_t marker[] = {0xFF, 0xC0};
    const auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(marker), std::end(marker));
    sof[5] = std::uint8_t(height >> 8);
    sof[6] = std::uint8_t(height);
    sof[7] = std::uint8_t(width >> 8);
    sof[8] = std::uint8_t(width);
    return jpeg;
}

class MergeTest : public LayerFixture {
protected:
    // Writes each layer under the name the reader looks for, replacing any file left by an earlier
    // case.
    void putLayers(const LayerFiles& files, const std::string& entry = "cat.jpg")
    {
        for (int k = 0; k < kLayerCount; ++k)
            writeFile(readerFolder() / layerFileName(entry, k), files[k]);
    }

    Bytes grayscale(int width, int height, unsigned seed)
    {
        // The red channel of a colour photograph serves as the grey levels, which cjpeg encodes as
        // a one-component file.
        const Pixels pixels = photoPixels(width, height, seed);
        std::vector<std::uint8_t> greys(std::size_t(width) * height);
        for (std::size_t i = 0; i < greys.size(); ++i)
            greys[i] = pixels.rgb[i * 3];
        return cjpegGrayscale(width, height, greys);
    }

    // The result is layer 0 decoded the plain way, with every pixel (x, y) then written from
    // layer y % 10, one at a time: black where that layer has no such pixel, and the nearest
    // grey where layer 0 is grayscale.
    static void expectRowsFromLayers(const TBitmap& result, const LayerFiles& files)
    {
        std::vector<TBitmap> decoded;
        for (const Bytes& file : files)
            decoded.push_back(decodeWithProgram(file));
        // Starting from layer 0 gives the expected bitmap layer 0's size, pixel format and
        // palette; the other layers only supply pixels.
        TBitmap expected = decoded[0];
        for (int x = 0; x < expected.Width(); ++x) {
            for (int y = 0; y < expected.Height(); ++y)
                expected.SetPixel(x, y, decoded[y % 10].Pixel(x, y));
        }
        ASSERT_EQ(result.Width(), expected.Width());
        ASSERT_EQ(result.Height(), expected.Height());
        ASSERT_EQ(result.PixelFormat(), expected.PixelFormat());
        EXPECT_EQ(result.Palette(), expected.Palette());
        int wrong = 0;
        for (int x = 0; x < result.Width(); ++x) {
            for (int y = 0; y < result.Height(); ++y) {
                // Every mismatch is counted, but only the first five are reported, so a wholly
                // wrong result does not flood the log.
                if (result.Pixel(x, y) != expected.Pixel(x, y) && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << result.Pixel(x, y) << " not "
                                  << expected.Pixel(x, y);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
};

TEST_F(MergeTest, RebuildsTheSplitPhotograph)
{
    // "7 rows" leaves layers 7 to 9 without any row of the photograph; the thread counts include a
    // single thread and one per layer.
    struct Case {
        const char* name;
        bool grayscale;
        int width, height;
        int threads;
    } const cases[] = {
        {"colour", false, 96, 83, 0},
        {"colour, one thread", false, 45, 61, 1},
        {"colour, a thread per layer", false, 45, 61, 10},
        {"7 rows", false, 30, 7, 2},
        {"grayscale", true, 37, 52, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes photo = c.grayscale ? grayscale(c.width, c.height, 7) : encodeWithProgram(photoPixels(c.width, c.height, 7));
        // A folder text naming the same folder another way changes nothing for the reader.
        writeFile(driveE() / "korvanta" / "bmp" / "cat.jpg", photo);
        split("e:\\korvanta\\bmp\\cat.jpg", "cat.jpg", "e:\\korvanta\\bmp\\", c.threads);
        // The layers are read back as split wrote them, so the expectation is built from exactly
        // the bytes merge reads.
        LayerFiles files;
        for (int k = 0; k < kLayerCount; ++k)
            files[k] = readFile(readerFolder() / layerFileName("cat.jpg", k));

        const TBitmap result = merge("cat.jpg", c.threads);

        EXPECT_EQ(result.Width(), c.width);
        EXPECT_EQ(result.Height(), c.height);
        expectRowsFromLayers(result, files);
    }
}

TEST_F(MergeTest, TakesEachRowFromItsLayerWhateverTheLayers)
{
    const Bytes white = encodeWithProgram(whitePixels(23, 17));
    const auto photoLayer = [](int width, int height, unsigned seed) { return encodeWithProgram(photoPixels(width, height, seed)); };
    const auto photoLayers = [&] {
        LayerFiles files;
        for (int k = 0; k < kLayerCount; ++k)
            files[k] = photoLayer(23, 17, k);
        return files;
    };

    // The layers need not agree with layer 0: they may be smaller, larger, grayscale or truncated,
    // and merge must still succeed.
    struct Case {
        const char* name;
        std::function<LayerFiles()> make;
    } const cases[] = {
        {"ten white layers", [&] { LayerFiles f; f.fill(white); return f; }},
        {"a smaller layer", [&] { auto f = photoLayers(); f[3] = photoLayer(10, 7, 30); return f; }},
        {"a larger layer", [&] { auto f = photoLayers(); f[7] = photoLayer(40, 30, 70); return f; }},
        {"a grayscale layer", [&] { auto f = photoLayers(); f[2] = grayscale(23, 17, 20); return f; }},
        {"a smaller grayscale layer", [&] { auto f = photoLayers(); f[4] = grayscale(9, 12, 40); return f; }},
        {"a grayscale layer 0", [&] { auto f = photoLayers(); f[0] = grayscale(23, 17, 1); return f; }},
        {"a layer cut short", [&] { auto f = photoLayers(); f[6] = photoLayer(64, 64, 60); f[6].resize(f[6].size() / 2); return f; }},
    };
    // Each set of layers is written once and merged with 1, 2 and 10 threads, and the result must
    // not depend on the count.
    for (const Case& c : cases) {
        const LayerFiles files = c.make();
        putLayers(files);
        for (int threads : {1, 2, 10}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            TBitmap result;
            // A raised error ends the test here, because the result would be left
            // default-constructed and comparing it would say nothing.
            ASSERT_EQ(raisedBy([&] { result = merge("cat.jpg", threads); }).message, "");
            expectRowsFromLayers(result, files);
        }
    }

    // The table's plain facts, said without the decoded layers.
    LayerFiles files;
    files.fill(white);
    putLayers(files);
    // Ten 23x17 white layers: every pixel of the result must be white.
    const TBitmap whiteResult = merge("cat.jpg");
    for (int y = 0; y < whiteResult.Height(); ++y) {
        for (int x = 0; x < whiteResult.Width(); ++x)
            ASSERT_EQ(whiteResult.Pixel(x, y), clWhite) << x << ", " << y;
    }
    // Layer 3 now has only 10 columns and 7 rows. Row 3 is black from x = 10, and row 13 lies past
    // layer 3's rows, so it is black throughout. Row 4 still comes from a white layer.
    files[3] = photoLayer(10, 7, 30);
    putLayers(files);
    const TBitmap withSmaller = merge("cat.jpg");
    EXPECT_EQ(withSmaller.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(withSmaller.Pixel(10, 3), clBlack);
    EXPECT_EQ(withSmaller.Pixel(22, 3), clBlack);
    EXPECT_EQ(withSmaller.Pixel(0, 13), clBlack);
    EXPECT_EQ(withSmaller.Pixel(10, 4), clWhite);

    // A grayscale layer 0 makes the result 8-bit greys: orange rows become the nearest grey.
    files.fill(encodeWithProgram(solidPixels(23, 17, 200, 100, 0)));
    // Layer 0 is grayscale and layers 1 to 9 are solid (200, 100, 0). The result takes layer 0's
    // 8-bit format and 236-entry palette, and pixel (5, 1), taken from layer 1, must be grey 100.
    files[0] = grayscale(23, 17, 1);
    putLayers(files);
    const TBitmap withGreys = merge("cat.jpg");
    EXPECT_EQ(withGreys.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(withGreys.Palette().size(), 236u);
    EXPECT_EQ(withGreys.Pixel(5, 1), rgbColor(100, 100, 100)) << std::hex << withGreys.Pixel(5, 1);
}

TEST_F(MergeTest, RaisesTheErrorTheLayerOrderMeetsFirst)
{
    // Missing deletes the layer file, Empty leaves zero bytes, NotJpeg writes bytes without a JPEG
    // start marker, StrayMarker adds a frame header met only when finishing, and Huge claims a
    // 65000x65000 frame.
    enum class Fault { Missing, Empty, NotJpeg, StrayMarker, Huge };
    const std::string folder = "e:\\korvanta\\bmp\\bmp\\";
    const auto jpegError = [](int code) { return "JPEG error #" + std::to_string(code); };
    // The cases fix the order. A missing file is reported before any decoding fault, even before a
    // fault in layer 0. A non-JPEG layer 7 is reported before an empty layer 3, since headers are
    // read while loading. Between an empty and a stray-marker layer, the lower layer wins.
    // jpegCode stays 0 for errors that are not EJPEG.
    struct Case {
        const char* name;
        std::map<int, Fault> faults;
        std::string message;
        int jpegCode;
    } const cases[] = {
        {"layer 0 missing", {{0, Fault::Missing}}, "Cannot open file " + folder + "cat.~~~", 0},
        {"lowest missing layer", {{6, Fault::Missing}, {3, Fault::Missing}}, "Cannot open file " + folder + "cat.###", 0},
        {"zero bytes", {{5, Fault::Empty}}, jpegError(JERR_INPUT_EMPTY), JERR_INPUT_EMPTY},
        {"zero bytes in layer 0", {{0, Fault::Empty}}, jpegError(JERR_INPUT_EMPTY), JERR_INPUT_EMPTY},
        {"not a JPEG file", {{4, Fault::NotJpeg}}, jpegError(JERR_NO_SOI), JERR_NO_SOI},
        {"fault found when finishing", {{9, Fault::StrayMarker}}, jpegError(JERR_SOF_DUPLICATE), JERR_SOF_DUPLICATE},
        {"lowest broken layer", {{2, Fault::Empty}, {6, Fault::StrayMarker}}, jpegError(JERR_INPUT_EMPTY), JERR_INPUT_EMPTY},
        {"lowest broken layer, other way", {{1, Fault::StrayMarker}, {8, Fault::Empty}},
         jpegError(JERR_SOF_DUPLICATE), JERR_SOF_DUPLICATE},
        {"loading comes before decoding", {{2, Fault::Empty}, {5, Fault::Missing}}, "Cannot open file " + folder + "cat.%%%", 0},
        {"headers are read while loading", {{3, Fault::Empty}, {7, Fault::NotJpeg}}, jpegError(JERR_NO_SOI), JERR_NO_SOI},
        {"empty layer 0, missing layer 9", {{0, Fault::Empty}, {9, Fault::Missing}}, "Cannot open file " + folder + "cat.+++", 0},
        {"layer 0 too large to hold", {{0, Fault::Huge}}, "Out of memory", 0},
        {"layer 0 too large, missing layer 8", {{0, Fault::Huge}, {8, Fault::Missing}}, "Cannot open file " + folder + "cat.---", 0},
    };
    LayerFiles good;
    for (int k = 0; k < kLayerCount; ++k)
        good[k] = encodeWithProgram(photoPixels(70, 45, k));

    for (const Case& c : cases) {
        // Each case starts from a fresh folder holding ten good layers, so faults from the
        // previous case do not carry over.
        stdfs::remove_all(readerFolder());
        stdfs::create_directories(readerFolder());
        putLayers(good);
        for (const auto& [layer, fault] : c.faults) {
            const stdfs::path file = readerFolder() / layerFileName("cat.jpg", layer);
            switch (fault) {
            case Fault::Missing: stdfs::remove(file); break;
            case Fault::Empty: writeFile(file, {}); break;
            case Fault::NotJpeg: writeFile(file, {'G', 'I', 'F', '8', '9', 'a'}); break;
            case Fault::StrayMarker: writeFile(file, withStrayFrameHeader(good[layer])); break;
            case Fault::Huge: writeFile(file, withFrameSize(good[layer], 65000, 65000)); break;
            }
        }
        for (int threads : {1, 2, 10}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            // The same error is required for every thread count, so which fault is reported must
            // not depend on how the layers are shared among threads.
            const Raised raised = raisedBy([&] { merge("cat.jpg", threads); });
            EXPECT_EQ(raised.message, c.message);
            EXPECT_EQ(raised.jpegCode, c.jpegCode);
        }
    }
}

TEST_F(MergeTest, GoesOnWithTheThreadsItCanCreate)
{
    LayerFiles files;
    for (int k = 0; k < kLayerCount; ++k)
        files[k] = encodeWithProgram(photoPixels(45, 61, k));
    putLayers(files);
    // A one-thread merge in this process gives the reference pixels.
    const Pixels normal = pixelsOf(merge("cat.jpg", 1));

    // For each shortage the merge runs in a child, which raises if its pixels differ. An empty
    // result therefore means the merge neither failed nor hung, and did not change its output for
    // lack of threads.
    forEachThreadShortage([&](const ThreadShortage& c) {
        EXPECT_EQ(raisedInChildWith(c,
                                    [&] {
                                        if (pixelsOf(merge("cat.jpg", c.threads)).rgb != normal.rgb)
                                            throw Exception("not the pixels of a normal merge");
                                    }),
                  "");
    });
}

TEST_F(MergeTest, RunsOutOfMemoryCleanly)
{
#if defined(INTERLAYER_SANITIZED)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
    // Layers 3000 pixels wide make the merge need enough memory that some limits in the sweep are
    // too small and some suffice, as the last check requires.
    LayerFiles files;
    for (int k = 0; k < kLayerCount; ++k)
        files[k] = encodeWithProgram(photoPixels(3000, 90, k));
    putLayers(files);
    const Pixels normal = pixelsOf(merge("cat.jpg", 1));

    // Each merge either gives the normal pixels or ends in "Out of memory".
    std::set<std::string> outcomes;
    for (int megabytes = 0; megabytes <= 40; ++megabytes) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const stdfs::path pixels = scratchFolder() / "merged.rgb";
        // Removed first, so that the file compared after a run is always the one that run wrote.
        stdfs::remove(pixels);
        // Ten threads run in a fresh process that may grow by only this many megabytes; "hung" or
        // "died" fails the check below.
        const std::string raised = raisedInLimitedRun(megabytes, {"merge", "cat.jpg", "10", pixels.string()});
        outcomes.insert(raised);
        if (raised.empty()) {
            EXPECT_EQ(readFile(pixels), normal.rgb);
        }
        EXPECT_TRUE(raised.empty() || raised == "Out of memory") << raised;
    }
    // Both outcomes must occur, so that the sweep reaches below and above what the merge needs.
    EXPECT_EQ(outcomes, (std::set<std::string>{"", "Out of memory"}));
}

TEST_F(MergeTest, ReadsOnlyTheFixedFolder)
{
    // split writes its layers under its own folder, e:\other\bmp, while merge reads only
    // e:\korvanta\bmp\bmp, so the first merge cannot find layer 0.
    stdfs::create_directories(driveE() / "other" / "bmp");
    const Bytes photo = encodeWithProgram(photoPixels(30, 20, 9));
    writeFile(driveE() / "other" / "cat.jpg", photo);
    split("e:\\other\\cat.jpg", "cat.jpg", "e:\\other");

    EXPECT_EQ(raisedBy([] { merge("cat.jpg"); }).message, "Cannot open file e:\\korvanta\\bmp\\bmp\\cat.~~~");

    // The entry only supplies the name: the same files in the fixed folder merge.
    LayerFiles files;
    for (int k = 0; k < kLayerCount; ++k) {
        files[k] = readFile(driveE() / "other" / "bmp" / layerFileName("cat.jpg", k));
        writeFile(readerFolder() / layerFileName("cat.jpg", k), files[k]);
    }
    expectRowsFromLayers(merge("cat.jpg"), files);
}

}  // namespace
