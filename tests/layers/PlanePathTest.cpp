// Split feeds its encoders component planes and merge takes them from its decoders; both must
// give exactly what the plain way (whole RGB rows through libjpeg) gives, and what libjpeg-turbo's
// own cjpeg and djpeg give, for every form a photograph or a layer file comes in.

#include "LayerFixture.h"
#include "../FourComponentJpeg.h"
#include "../SamplePhotographs.h"

#include <imaging/TJPEGImage.h>
#include <jpeg/JpegCodec.h>
#include <layers/LayerDecoder.h>
#include <layers/LayerSet.h>
#include <layers/Merge.h>
#include <layers/Split.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using namespace layers;
namespace stdfs = std::filesystem;

constexpr int kThreadCounts[] = {1, 2, 10};

/// Files in the forms photographs and layer files come in; all made by cjpeg except CMYK,
/// which cjpeg cannot write.
enum class Kind { Cjpeg, Grey, Cmyk };
struct Form {
    const char* name;
    Kind kind;
    const char* options;
    int width, height;
};

const Form kForms[] = {
    {"4:2:0", Kind::Cjpeg, "-sample 2x2", 67, 45},
    {"4:2:0, multiple of 16", Kind::Cjpeg, "-sample 2x2", 48, 32},
    {"4:2:0, odd height", Kind::Cjpeg, "-sample 2x2", 40, 33},
    {"4:2:0, restart markers", Kind::Cjpeg, "-sample 2x2 -restart 1", 70, 50},
    {"4:2:2", Kind::Cjpeg, "-sample 2x1", 61, 48},
    {"4:4:4", Kind::Cjpeg, "-sample 1x1", 33, 71},
    {"4:4:0", Kind::Cjpeg, "-sample 1x2", 40, 37},
    {"grayscale", Kind::Grey, "", 50, 37},
    {"progressive", Kind::Cjpeg, "-progressive", 70, 41},
    {"progressive 4:4:4", Kind::Cjpeg, "-progressive -sample 1x1", 45, 30},
    {"CMYK", Kind::Cmyk, "", 35, 29},
    {"1 x 1", Kind::Cjpeg, "-sample 2x2", 1, 1},
    {"2 x 2", Kind::Cjpeg, "-sample 2x2", 2, 2},
    {"4 wide 4:2:0", Kind::Cjpeg, "-sample 2x2", 4, 23},
    {"5 wide 4:2:0", Kind::Cjpeg, "-sample 2x2", 5, 23},
    {"4 wide 4:2:2", Kind::Cjpeg, "-sample 2x1", 4, 9},
    {"17 x 1", Kind::Cjpeg, "-sample 2x2", 17, 1},
    {"one row per layer", Kind::Cjpeg, "-sample 2x2", 31, 10},
    {"9 rows", Kind::Cjpeg, "-sample 2x2", 26, 9},
};

/// Adobe CMYK as Photoshop writes it.
Bytes cmykFile(const Pixels& pixels)
{
    std::vector<std::uint8_t> ink(std::size_t(pixels.width) * pixels.height * 4);
    for (int y = 0; y < pixels.height; ++y) {
        const std::uint8_t* rgb = pixels.row(y);
        std::uint8_t* out = ink.data() + std::size_t(y) * pixels.width * 4;
        for (int x = 0; x < pixels.width; ++x) {
            for (int c = 0; c < 3; ++c)
                out[std::size_t(x) * 4 + c] = rgb[x * 3 + c];
            out[std::size_t(x) * 4 + 3] = std::uint8_t(200 + x % 56);
        }
    }
    return testing_files::fourComponentJpeg(ink, pixels.width, pixels.height, JCS_CMYK, true, 95);
}

// Layer k built the plain way: rows y % 10 == k from the photograph, every other row white.
Pixels referenceLayer(const Pixels& photo, int layer)
{
    Pixels pixels = whitePixels(photo.width, photo.height);
    for (int y = layer; y < photo.height; y += kLayerCount)
        std::copy_n(photo.row(y), std::size_t(photo.width) * 3, pixels.row(y));
    return pixels;
}

/// The plain encoder: whole RGB rows through libjpeg's colour conversion and downsampling.
Bytes encodeRows(const Pixels& pixels)
{
    jpeg::Encoder encoder(pixels.width, pixels.height);
    for (int y = 0; y < pixels.height; ++y) {
        const std::uint8_t* row = pixels.row(y);
        encoder.writeRows(&row, 1);
    }
    return encoder.finish();
}

/// The plain decoder: whole RGB rows (grey files as their palette greys).
Pixels decodeRows(const Bytes& jpeg)
{
    jpeg::Decoder decoder(jpeg);
    decoder.start(TPixelFormat::pf24bit);
    Pixels pixels{decoder.width(), decoder.height(), std::vector<std::uint8_t>(std::size_t(decoder.width()) * decoder.height() * 3)};
    const bool palette = decoder.outputFormat() == TPixelFormat::pf8bit;
    std::vector<std::uint8_t> indexes(std::size_t(decoder.width()));
    for (int y = 0; y < pixels.height; ++y) {
        std::uint8_t* row = palette ? indexes.data() : pixels.row(y);
        EXPECT_EQ(decoder.readRows(&row, 1), 1);
        for (int x = 0; palette && x < pixels.width; ++x) {
            const TColor c = decoder.palette()[indexes[std::size_t(x)]];
            pixels.row(y)[x * 3] = redOf(c);
            pixels.row(y)[x * 3 + 1] = greenOf(c);
            pixels.row(y)[x * 3 + 2] = blueOf(c);
        }
    }
    decoder.finish();
    return pixels;
}

/// Takes layer k's rows into what merging must give: row y of layer y % 10. One merged picture
/// instead of ten decoded layers keeps the photograph tests' memory at a tenth.
void takeRows(const Pixels& layer, int k, Pixels& merged)
{
    if (merged.rgb.empty())
        merged = Pixels{layer.width, layer.height, std::vector<std::uint8_t>(layer.rgb.size())};
    ASSERT_TRUE(layer.width == merged.width && layer.height == merged.height) << "layer " << k << " is another size";
    for (int y = k; y < layer.height; y += kLayerCount)
        std::copy_n(layer.row(y), std::size_t(layer.width) * 3, merged.row(y));
}

/// What merging the files must give, each decoded by the plain decoder.
Pixels mergedRows(const std::array<Bytes, kLayerCount>& files)
{
    Pixels merged;
    for (int k = 0; k < kLayerCount; ++k)
        takeRows(decodeRows(files[k]), k, merged);
    return merged;
}

/// The plain encoder's files of the ten layers of a photograph, made in one picture: each
/// layer's rows go in, and back to white after it.
std::array<Bytes, kLayerCount> referenceFiles(const Pixels& photo)
{
    std::array<Bytes, kLayerCount> files;
    Pixels layer = whitePixels(photo.width, photo.height);
    const std::vector<std::uint8_t> white(std::size_t(photo.width) * 3, 255);
    for (int k = 0; k < kLayerCount; ++k) {
        for (int y = k; y < photo.height; y += kLayerCount)
            std::copy_n(photo.row(y), white.size(), layer.row(y));
        files[k] = encodeRows(layer);
        for (int y = k; y < photo.height; y += kLayerCount)
            std::copy(white.begin(), white.end(), layer.row(y));
    }
    return files;
}

/// Where two pictures' rows first differ, for the failure message; -1 when they are the same.
int firstDifferentRow(const Pixels& a, const Pixels& b)
{
    if (a.width != b.width || a.height != b.height)
        return 0;
    for (int y = 0; y < a.height; ++y) {
        if (!std::equal(a.row(y), a.row(y) + std::size_t(a.width) * 3, b.row(y)))
            return y;
    }
    return -1;
}

using testing_photos::samplePhotographs;

class PlanePathTest : public LayerFixture {
protected:
    Bytes makeFile(const Form& form, unsigned seed)
    {
        const Pixels pixels = photoPixels(form.width, form.height, seed);
        switch (form.kind) {
        case Kind::Grey: {
            std::vector<std::uint8_t> greys(std::size_t(form.width) * form.height);
            for (std::size_t i = 0; i < greys.size(); ++i)
                greys[i] = pixels.rgb[i * 3 + 1];
            return cjpegGrayscale(form.width, form.height, greys);
        }
        case Kind::Cmyk: return cmykFile(pixels);
        case Kind::Cjpeg: break;
        }
        return cjpeg(pixels, form.options);
    }

    /// libjpeg-turbo's djpeg, RGB output with its defaults (fancy upsampling, accurate IDCT).
    Pixels djpeg(const Bytes& jpeg)
    {
        const stdfs::path input = scratchFolder() / "djpeg-in.jpg";
        const stdfs::path output = scratchFolder() / "djpeg-out.ppm";
        writeFile(input, jpeg);
        const std::string command = "djpeg -ppm -outfile '" + output.string() + "' '" + input.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        const Bytes ppm = readFile(output);
        Pixels pixels;
        int maximum = 0, offset = 0;
        EXPECT_EQ(std::sscanf(reinterpret_cast<const char*>(ppm.data()), "P6 %d %d %d%n", &pixels.width, &pixels.height,
                              &maximum, &offset),
                  3);
        pixels.rgb.assign(ppm.begin() + offset + 1, ppm.end());
        EXPECT_EQ(pixels.rgb.size(), std::size_t(pixels.width) * pixels.height * 3);
        return pixels;
    }

    /// Splits the photograph at `path` into an emptied layer folder; the ten files it wrote.
    std::array<Bytes, kLayerCount> splitAfresh(const std::string& path, int threads)
    {
        stdfs::remove_all(readerFolder());
        stdfs::create_directories(readerFolder());
        split(path, "cat.jpg", "e:\\korvanta\\bmp", threads);
        return writtenLayers(readerFolder());
    }

    std::array<Bytes, kLayerCount> writtenLayers(const stdfs::path& folder)
    {
        std::array<Bytes, kLayerCount> files;
        for (int k = 0; k < kLayerCount; ++k)
            files[k] = readFile(folder / layerFileName("cat.jpg", k));
        return files;
    }

    // Row y of the result against row y of layer y % 10 decoded whole (mergedRows). Pixels are
    // read as colours, so that the 8-bit greys a grayscale layer 0 gives compare too.
    static void expectRowsOf(const TBitmap& result, const Pixels& expected)
    {
        ASSERT_EQ(result.Width(), expected.width);
        ASSERT_EQ(result.Height(), expected.height);
        const Pixels merged = result.PixelFormat() == TPixelFormat::pf24bit ? Pixels{} : pixelsOf(result);
        for (int y = 0; y < result.Height(); ++y) {
            const std::uint8_t* row = merged.rgb.empty() ? result.ScanLine(y) : merged.row(y);
            ASSERT_TRUE(std::equal(expected.row(y), expected.row(y) + std::size_t(expected.width) * 3, row)) << "row " << y;
        }
    }
};

TEST_F(PlanePathTest, SplitWritesWhatThePlainEncoderAndCjpegWrite)
{
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const Bytes photo = makeFile(form, 11);
        const std::string path = putPhoto("cat.jpg", photo);
        const Pixels source = pixelsOf(decodeWithProgram(photo));
        std::array<Bytes, kLayerCount> expected;
        for (int k = 0; k < kLayerCount; ++k) {
            const Pixels reference = referenceLayer(source, k);
            expected[k] = encodeRows(reference);
            EXPECT_EQ(expected[k], cjpeg(reference)) << "layer " << k;
        }
        for (int threads : kThreadCounts) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            const std::array<Bytes, kLayerCount> written = splitAfresh(path, threads);
            for (int k = 0; k < kLayerCount; ++k)
                EXPECT_EQ(written[k], expected[k]) << "layer " << k;
        }
    }
}

TEST_F(PlanePathTest, MergeGivesWhatThePlainDecoderAndDjpegGive)
{
    // The layers split writes (4:2:0), then layer files of every other form.
    struct Source {
        std::string name;
        std::array<Bytes, kLayerCount> files;
        bool grey;
    };
    std::vector<Source> sources;
    {
        const Form& form = kForms[0];
        writeFile(driveE() / "korvanta" / "bmp" / "cat.jpg", encodeWithProgram(photoPixels(form.width, form.height, 3)));
        split("e:\\korvanta\\bmp\\cat.jpg", "cat.jpg", "e:\\korvanta\\bmp");
        sources.push_back({"split's own layers", writtenLayers(readerFolder()), false});
    }
    for (const Form& form : kForms) {
        Source source{form.name, {}, form.kind == Kind::Grey};
        for (int k = 0; k < kLayerCount; ++k)
            source.files[k] = makeFile(form, unsigned(20 + k));
        sources.push_back(std::move(source));
    }

    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        Pixels wanted;
        for (int k = 0; k < kLayerCount; ++k) {
            const Pixels layer = decodeRows(source.files[k]);
            // djpeg knows no CMYK to RGB and quantises greys its own way; the colour ones must agree.
            if (!source.grey && source.name != "CMYK") {
                EXPECT_EQ(firstDifferentRow(layer, djpeg(source.files[k])), -1) << "layer " << k;
            }
            takeRows(layer, k, wanted);
        }
        for (int k = 0; k < kLayerCount; ++k)
            writeFile(readerFolder() / layerFileName("cat.jpg", k), source.files[k]);
        for (int threads : kThreadCounts) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            expectRowsOf(merge("cat.jpg", threads), wanted);
        }
    }
}

// Layer files that are not plain (damaged, or with more than the scan and its end marker) are
// left to libjpeg, also when the damage only shows after rows have been written.
TEST_F(PlanePathTest, MergeLeavesUnusualLayersToLibjpeg)
{
    writeFile(driveE() / "korvanta" / "bmp" / "cat.jpg", encodeWithProgram(photoPixels(96, 80, 5)));
    split("e:\\korvanta\\bmp\\cat.jpg", "cat.jpg", "e:\\korvanta\\bmp");
    std::array<Bytes, kLayerCount> files = writtenLayers(readerFolder());
    const auto beforeEnd = [](Bytes& file, std::initializer_list<std::uint8_t> bytes) {
        file.insert(file.end() - 2, bytes);  // split's files end with the end marker
    };
    const auto midway = [](Bytes& file) { return file.begin() + std::ptrdiff_t(file.size() * 3 / 5); };
    files[1].resize(files[1].size() - 50);
    beforeEnd(files[2], {0x5A});
    beforeEnd(files[3], {0xFF, 0xFE, 0x00, 0x03, 0x41});
    for (int i = 0; i < 8; ++i)
        midway(files[4])[i] = i % 2 == 0 ? 0xFF : 0x00;  // 0xFF data bytes: ones no code has
    files[5].insert(midway(files[5]), {0xFF, 0xD3});

    const Pixels wanted = mergedRows(files);
    for (int k = 0; k < kLayerCount; ++k)
        writeFile(readerFolder() / layerFileName("cat.jpg", k), files[k]);
    for (int threads : kThreadCounts) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        expectRowsOf(merge("cat.jpg", threads), wanted);
    }
}

// The check merge makes once per run before it trusts its own decoding: with the installed
// libjpeg-turbo (and each SIMD choice, in the simd runs) it passes, and the switch that turns
// the own decoding off gives the same merge.
TEST_F(PlanePathTest, OwnDecodingAgreesWithTheInstalledLibjpegAndCanBeSwitchedOff)
{
    ASSERT_EQ(std::getenv(layers::kPlainLibjpegVariable), nullptr);
    EXPECT_TRUE(layers::ownDecodingAgreesWithLibjpeg());
    EXPECT_TRUE(layers::ownDecodingEnabled());

    writeFile(driveE() / "korvanta" / "bmp" / "cat.jpg", encodeWithProgram(photoPixels(150, 93, 9)));
    split("e:\\korvanta\\bmp\\cat.jpg", "cat.jpg", "e:\\korvanta\\bmp");
    const Pixels wanted = mergedRows(writtenLayers(readerFolder()));
    for (const char* value : {"1", "0"}) {
        SCOPED_TRACE(std::string(layers::kPlainLibjpegVariable) + "=" + value);
        ::setenv(layers::kPlainLibjpegVariable, value, 1);
        EXPECT_EQ(layers::ownDecodingEnabled(), std::string(value) == "0");
        expectRowsOf(merge("cat.jpg", 2), wanted);
    }
    ::unsetenv(layers::kPlainLibjpegVariable);
}

// The photographs the imaging tests hold to djpeg and cjpeg: split and merge on them give what
// the plain encoder and decoder give.
class PlanePathPhotographs : public PlanePathTest, public testing::WithParamInterface<int> {};

TEST_P(PlanePathPhotographs, SplitAndMergeGiveWhatThePlainCodecGives)
{
    if (samplePhotographs().empty())
        GTEST_SKIP() << testing_photos::noPhotographsReason();
    const std::vector<stdfs::path> photos = samplePhotographs(GetParam());
    if (photos.empty())
        GTEST_SKIP() << "fewer than " << testing_photos::kShards << " sample photographs";
    for (const stdfs::path& photoPath : photos) {
        SCOPED_TRACE(photoPath.filename().string());
        const Bytes photo = readFile(photoPath);
        const std::string path = putPhoto("cat.jpg", photo);
        const std::array<Bytes, kLayerCount> expected = referenceFiles(decodeRows(photo));
        const Pixels wanted = mergedRows(expected);
        for (int threads : kThreadCounts) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            const std::array<Bytes, kLayerCount> written = splitAfresh(path, threads);
            for (int k = 0; k < kLayerCount; ++k)
                EXPECT_TRUE(written[k] == expected[k]) << "layer " << k << " differs";
            expectRowsOf(merge("cat.jpg", threads), wanted);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RealPhotographs, PlanePathPhotographs, testing::Range(0, testing_photos::kShards));

}  // namespace
