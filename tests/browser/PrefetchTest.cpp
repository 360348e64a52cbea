#include "PictureTestSupport.h"
#include "../SamplePhotographs.h"

#include <browser/BrowseCommands.h>
#include <browser/FileList.h>
#include <browser/Graphics.h>
#include <browser/PrefetchCache.h>
#include <browser/QtImage.h>
#include <browser/TImage.h>
#include <imaging/TJPEGImage.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <jerror.h>
#include <optional>
#include <span>
#include <thread>
#include <utility>

namespace {

constexpr int kPreviewSize = 170;

struct Preview {
    Preview() { widget.resize(kPreviewSize, kPreviewSize), widget.SetStretch(true); }
    QImage grab() { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    TImage widget{nullptr};
};

/// A photograph-like picture: smooth gradients with fine detail, so that every block of it
/// has coefficients of its own.
QImage detailedImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 255 / width + (x * y) % 7 * 9) & 255, (y * 255 / height) ^ (x & 15),
                                      ((x + y) * 3 + (x / 5 % 2) * 40) & 255));
    return image;
}

QByteArray encoded(const QImage& image, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

qsizetype segmentLength(const QByteArray& jpeg, qsizetype at)
{
    return 2 + (std::uint8_t(jpeg[at + 2]) << 8 | std::uint8_t(jpeg[at + 3]));
}

qsizetype scanStart(const QByteArray& jpeg)
{
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && std::uint8_t(jpeg[at + 1]) != 0xDA)
        at += segmentLength(jpeg, at);
    return at + segmentLength(jpeg, at);
}

QByteArray withoutQuantisationTables(QByteArray jpeg)
{
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && std::uint8_t(jpeg[at + 1]) != 0xDA) {
        if (std::uint8_t(jpeg[at + 1]) == 0xDB)
            jpeg.remove(at, segmentLength(jpeg, at));
        else
            at += segmentLength(jpeg, at);
    }
    return jpeg;
}

/// Every row decodes, then the second frame header is a fault.
QByteArray withFrameHeaderAfterScan(QByteArray jpeg)
{
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && std::uint8_t(jpeg[at + 1]) != 0xC0)
        at += segmentLength(jpeg, at);
    jpeg.insert(jpeg.size() - 2, jpeg.mid(at, segmentLength(jpeg, at)));
    return jpeg;
}

QByteArray cutAt(const QByteArray& jpeg, double fraction)
{
    const qsizetype scan = scanStart(jpeg);
    return jpeg.left(scan + qsizetype(double(jpeg.size() - scan) * fraction));
}

/// Bytes of the scan overwritten: codes the tables do not know, a marker where none belongs.
QByteArray scribbledOver(QByteArray jpeg, double fraction, const QByteArray& junk)
{
    const qsizetype scan = scanStart(jpeg);
    jpeg.replace(scan + qsizetype(double(jpeg.size() - scan) * fraction), junk.size(), junk);
    return jpeg;
}

using testing_photos::samplePhotographs;

/// What the preview must show: the full decode, rows and columns dropped or repeated to fit,
/// and the decode's error.
struct Expected {
    QImage sampled;
    std::string error;
};
Expected fullDecodeOf(const std::string& path)
{
    TJPEGImage jpeg(browser::defaultJpegPixelFormat());
    jpeg.LoadFromFile(path);
    Expected expected;
    expected.error = errorOf([&] { jpeg.Bitmap(); });
    const QImage full = browser::toQImage(jpeg.Bitmap());
    if (!full.isNull())
        expected.sampled = browser::scaledNearest(full, QSize(kPreviewSize, kPreviewSize))
                               .convertToFormat(QImage::Format_RGB32);
    return expected;
}

/// The first two paints of a preview that loads `path`, prefetched first or not, with the errors
/// each one showed.
struct Paints {
    QImage first;
    QImage second;
    std::vector<std::string> firstErrors;
    std::vector<std::string> secondErrors;
    bool tookPrefetched = false;
    bool decodedOnlyWhatItShows = false;
};
enum class Path { Cold, Prefetched };
Paints paintsOf(const std::string& path, Path how)
{
    Preview preview;
    Paints paints;
    if (how == Path::Prefetched) {
        preview.widget.Picture().Prefetch("folder", {path});
        preview.widget.Picture().Prefetched()->waitUntilIdle();
    }
    const bool held = how == Path::Prefetched && preview.widget.Picture().Prefetched()->heldBytes() > 0;
    preview.widget.Picture().LoadFromFile(path);
    paints.tookPrefetched = held && preview.widget.Picture().Prefetched()->heldBytes() == 0;
    {
        ErrorRecorder errors;
        paints.first = preview.grab();
        paints.firstErrors = errors.messages;
    }
    ErrorRecorder errors;
    paints.second = preview.grab();
    paints.secondErrors = errors.messages;
    const auto* jpeg = dynamic_cast<const browser::JpegGraphic*>(preview.widget.Picture().Graphic());
    paints.decodedOnlyWhatItShows = jpeg && !jpeg->Decoded();
    return paints;
}

class PrefetchTest : public TempDriveTest {};

}  // namespace

// Both ways to the first paint show the full decode's sampled pixels, and raise the decode's
// error once, at the first paint, showing what was decoded before it from the second on.
TEST_F(PrefetchTest, PreviewsEqualTheFullDecodeOverRealAndDamagedFiles)
{
    const QByteArray clean = encoded(detailedImage(701, 453), false);
    const QByteArray progressive = encoded(detailedImage(301, 190), true);
    QImage grey = detailedImage(250, 170).convertToFormat(QImage::Format_Grayscale8);
    struct Case {
        const char* name;
        QByteArray bytes;
        std::string error;
    };
    std::vector<Case> cases = {
        {"clean", clean, ""},
        {"progressive", progressive, ""},
        {"grayscale", encoded(grey, false), ""},
        {"cut short early", cutAt(clean, 0.1), ""},
        {"cut short late", cutAt(clean, 0.9), ""},
        {"progressive cut short", cutAt(progressive, 0.5), ""},
        {"unknown codes", scribbledOver(clean, 0.4, QByteArray(40, '\xFE')), ""},
        {"stray restart marker", scribbledOver(clean, 0.6, QByteArray("\xFF\xD3", 2)), ""},
        {"no quantisation table", withoutQuantisationTables(clean),
         "JPEG error #" + std::to_string(JERR_NO_QUANT_TABLE)},
        {"frame header after the scan", withFrameHeaderAfterScan(clean),
         "JPEG error #" + std::to_string(JERR_SOF_DUPLICATE)},
    };
    struct File {
        std::string name;
        std::string path;
        bool plain;  // a baseline colour file with nothing wrong: the cold paint decodes only what it shows
    };
    std::vector<File> files;
    for (const Case& c : cases) {
        const std::string name = std::string(c.name) + ".jpg";
        writeFile(name, c.bytes);
        files.push_back({c.name, hostPath(name).string(), std::string(c.name) == "clean"});
    }
    for (const auto& photo : samplePhotographs()) {
        TJPEGImage header;
        header.LoadFromFile(photo.string());
        files.push_back({photo.filename().string(), photo.string(), !header.ProgressiveEncoding()});
        QFile source(QString::fromStdString(photo.string()));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        const std::string name = "cut " + photo.filename().string();
        writeFile(name, cutAt(bytes, 0.7));
        files.push_back({name, hostPath(name).string(), false});
    }

    for (const auto& [name, path, plain] : files) {
        SCOPED_TRACE(name);
        const Expected expected = fullDecodeOf(path);
        const auto known = std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return name == c.name; });
        if (known != cases.end()) {
            EXPECT_EQ(expected.error, known->error);
        }
        const std::vector<std::string> firstErrors =
            expected.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected.error};
        for (Path how : {Path::Cold, Path::Prefetched}) {
            SCOPED_TRACE(how == Path::Cold ? "cold" : "prefetched");
            const Paints paints = paintsOf(path, how);
            EXPECT_EQ(paints.tookPrefetched, how == Path::Prefetched);
            EXPECT_EQ(paints.decodedOnlyWhatItShows, how == Path::Cold && plain);
            EXPECT_EQ(paints.firstErrors, firstErrors);
            EXPECT_TRUE(paints.secondErrors.empty());
            if (expected.error.empty()) {
                EXPECT_TRUE(paints.first == expected.sampled);
            }
            // With nothing decoded before the fault, the background.
            EXPECT_TRUE(paints.second == (expected.sampled.isNull() ? paints.first : expected.sampled));
        }
    }
}

TEST_F(PrefetchTest, FileChangedOnDiskAfterThePrefetchShowsItsNewContent)
{
    writeFile("photos/a.jpg", jpegBytes(solidImage(40, 30, qRgb(0, 0, 255))));
    const QByteArray red = jpegBytes(solidImage(40, 30, qRgb(255, 0, 0)));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"same size, other pixels", red},
        {"one byte more", red + QByteArray(1, '\0')},
        {"cut short", cutAt(red, 0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("photos/b.jpg", jpegBytes(solidImage(40, 30, qRgb(0, 0, 255))));
        FileList list;
        Preview preview;
        browser::loadFolder(list, preview.widget, "e:\\photos");
        preview.widget.Picture().Prefetched()->waitUntilIdle();
        ASSERT_GT(preview.widget.Picture().Prefetched()->heldBytes(), 0u);

        writeFile("photos/b.jpg", c.bytes);
        browser::next(list, preview.widget);
        const Expected expected = fullDecodeOf(list.fileName());
        ErrorRecorder errors;
        EXPECT_TRUE(preview.grab() == expected.sampled);
        EXPECT_TRUE(errors.messages.empty());
    }
}

// Stepping keeps the photographs on either side decoded, the one just left included, within the
// budget, and a folder of its own starts afresh.
TEST_F(PrefetchTest, StepsFindTheirNeighboursDecoded)
{
    for (const char* name : {"a", "b", "c", "d"})
        writeFile(std::string("photos/") + name + ".jpg", jpegBytes(solidImage(64, 48, qRgb(0, 90, 200))));
    writeFile("other/a.jpg", jpegBytes(solidImage(64, 48, qRgb(200, 90, 0))));
    const std::uint64_t onePicture = 64 * 48 * 3 + QFile(QString::fromStdString(hostPath("photos/a.jpg").string())).size();

    FileList list;
    Preview preview;
    TPicture& picture = preview.widget.Picture();
    browser::loadFolder(list, preview.widget, "e:\\photos");
    preview.grab();
    picture.Prefetched()->waitUntilIdle();
    EXPECT_EQ(picture.Prefetched()->heldBytes(), onePicture);  // b

    browser::next(list, preview.widget);  // b, taken from the cache
    preview.grab();
    picture.Prefetched()->waitUntilIdle();
    EXPECT_EQ(picture.Prefetched()->heldBytes(), 2 * onePicture);  // a and c
    const std::string a = list.directory() + "\\a.jpg";
    EXPECT_NE(picture.Prefetched()->claim(a, browser::defaultJpegPixelFormat()), nullptr);
    EXPECT_EQ(picture.Prefetched()->heldBytes(), onePicture);

    browser::loadFolder(list, preview.widget, "e:\\other");
    picture.Prefetched()->waitUntilIdle();
    EXPECT_EQ(picture.Prefetched()->heldBytes(), 0u);

    browser::PrefetchCache small(onePicture - 1);
    small.prefetch("photos", {hostPath("photos/a.jpg").string()}, TPixelFormat::pf24bit);
    small.waitUntilIdle();
    EXPECT_EQ(small.heldBytes(), 0u);
    EXPECT_EQ(small.claim(hostPath("photos/a.jpg").string(), TPixelFormat::pf24bit), nullptr);
}

// A cold paint of a plain photograph decodes only the pixels it shows; the viewer and a repaint
// at another size get the whole picture, decoded then.
TEST_F(PrefetchTest, ColdPaintLeavesTheWholePictureForWhenItIsNeeded)
{
    writeFile("a.jpg", encoded(detailedImage(701, 453), false));
    const std::string path = hostPath("a.jpg").string();
    TJPEGImage reference(TPixelFormat::pf24bit);
    reference.LoadFromFile(path);
    const QImage full = browser::toQImage(reference.Bitmap()).convertToFormat(QImage::Format_RGB32);

    for (const bool viewerFirst : {true, false}) {
        SCOPED_TRACE(viewerFirst ? "viewer, then another size" : "another size, then viewer");
        Preview preview;
        EXPECT_TRUE(preview.widget.FullSizeImage().isNull());  // nothing painted yet
        preview.widget.Picture().LoadFromFile(path);
        EXPECT_TRUE(preview.widget.DecodePending());
        EXPECT_TRUE(preview.grab() == fullDecodeOf(path).sampled);
        EXPECT_FALSE(preview.widget.DecodePending());
        const auto* jpeg = dynamic_cast<const browser::JpegGraphic*>(preview.widget.Picture().Graphic());
        ASSERT_NE(jpeg, nullptr);
        EXPECT_EQ(jpeg->Decoded(), nullptr);

        const auto resizedGrab = [&] {
            preview.widget.resize(100, 60);
            const QImage grab = preview.grab();
            preview.widget.resize(kPreviewSize, kPreviewSize);
            return grab;
        };
        const QImage smaller = browser::scaledNearest(full, QSize(100, 60));
        if (viewerFirst) {
            EXPECT_TRUE(preview.widget.FullSizeImage().convertToFormat(QImage::Format_RGB32) == full);
            EXPECT_TRUE(resizedGrab() == smaller);
        } else {
            EXPECT_TRUE(resizedGrab() == smaller);
            EXPECT_TRUE(preview.widget.FullSizeImage().convertToFormat(QImage::Format_RGB32) == full);
        }
        EXPECT_TRUE(preview.grab() == fullDecodeOf(path).sampled);
    }
}

// Whatever is prefetched, claimed and given back, in whatever order and while decodes run, the
// cache holds no more than its budget: a photograph given back counts beside the neighbours held
// and the one being decoded.
TEST_F(PrefetchTest, HeldBytesNeverExceedTheBudget)
{
    struct Photo {
        std::string path;
        QByteArray bytes;
        int width = 0;
        int height = 0;
        std::uint64_t size() const { return std::uint64_t(bytes.size()) + std::uint64_t(width) * std::uint64_t(height) * 3; }
    };
    std::vector<Photo> photos;
    for (int i = 0; i < 5; ++i) {
        Photo photo;
        photo.width = 40 + 16 * i;
        photo.height = 30 + 8 * i;
        photo.bytes = jpegBytes(detailedImage(photo.width, photo.height));
        const std::string name = "photos/" + std::to_string(i) + ".jpg";
        writeFile(name, photo.bytes);
        photo.path = hostPath(name).string();
        photos.push_back(photo);
    }
    // Any two fit, the largest three do not.
    const std::uint64_t budget = photos[3].size() + photos[4].size();
    const auto decoded = [](const Photo& photo) {
        browser::DecodedPhoto given;
        given.path = photo.path;
        given.bytes.assign(photo.bytes.begin(), photo.bytes.end());
        given.bitmap.SetPixelFormat(TPixelFormat::pf24bit);
        given.bitmap.SetSize(photo.width, photo.height);
        return given;
    };

    browser::PrefetchCache cache(budget);
    std::uint32_t random = 29;
    const auto pick = [&](std::uint32_t count) {
        random = random * 1664525u + 1013904223u;
        return (random >> 8) % count;
    };
    std::optional<browser::DecodedPhoto> shown;  // what a preview would give back when it changes
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        switch (pick(4)) {
        case 0: {
            std::vector<std::string> wanted;
            for (std::uint32_t n = pick(3) + 1; n > 0; --n)
                wanted.push_back(photos[pick(5)].path);
            cache.prefetch("photos", wanted, TPixelFormat::pf24bit);
            break;
        }
        case 1: {
            const Photo& photo = photos[pick(5)];
            const auto claim = cache.claim(photo.path, TPixelFormat::pf24bit);
            if (shown)
                cache.giveBack(*std::exchange(shown, std::nullopt));
            if (!claim)
                break;
            const auto* got = claim->wait(std::span(reinterpret_cast<const std::uint8_t*>(photo.bytes.data()),
                                                    std::size_t(photo.bytes.size())));
            ASSERT_NE(got, nullptr);
            shown = *got;
            break;
        }
        case 2:
            cache.giveBack(decoded(photos[pick(5)]));
            break;
        default:
            cache.waitUntilIdle();
            break;
        }
        ASSERT_LE(cache.heldBytes(), budget);
    }
    cache.waitUntilIdle();
    EXPECT_LE(cache.heldBytes(), budget);
}

/// A progressive file that takes minutes to start: after its own scans come `extraScans` more of
/// the first component, each an end-of-band run over all its blocks in two bytes, which libjpeg
/// takes in one by one (warning of a bogus progression, which it ignores). The picture is the
/// same. The first component must have at most 32767 blocks.
QByteArray withManyEmptyScans(QByteArray jpeg, int extraScans)
{
    // An AC table of one code, "0", for EOB14; then a run of 16384 + 16377 = 32761 blocks
    // (0 11111111111001, padded with a 1).
    const QByteArray table("\xFF\xC4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xE0", 22);
    const QByteArray scan("\xFF\xDA\x00\x08\x01\x01\x00\x01\x01\x00\x7F\xF3", 12);
    QByteArray extra = table;
    extra.reserve(table.size() + scan.size() * extraScans);
    for (int i = 0; i < extraScans; ++i)
        extra += scan;
    jpeg.insert(jpeg.size() - 2, extra);
    return jpeg;
}

// A neighbour nobody wants any more is given up also while its decode takes in the scans of a
// progressive file: a claim, the wait for the thread and the cache's end do not wait for a start
// that would take minutes (a watchdog, far beyond what the cancelled decode takes, says so).
TEST_F(PrefetchTest, AProgressiveNeighbourIsGivenUpInItsStart)
{
    // 1448 x 1448: 181 x 181 = 32761 blocks of luma.
    const QByteArray slow = withManyEmptyScans(encoded(detailedImage(1448, 1448), true), 300000);
    writeFile("slow.jpg", slow);
    const std::string path = hostPath("slow.jpg").string();
    auto cache = std::make_unique<browser::PrefetchCache>();
    cache->prefetch("folder", {path}, TPixelFormat::pf24bit);
    // It holds its place once the header is read, before the start.
    while (cache->heldBytes() == 0)
        std::this_thread::yield();
    EXPECT_EQ(cache->claim(path, TPixelFormat::pf24bit), nullptr);
    auto idle = std::async(std::launch::async, [&] { cache->waitUntilIdle(); });
    ASSERT_EQ(idle.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(cache->heldBytes(), 0u);

    cache->prefetch("folder", {path}, TPixelFormat::pf24bit);
    while (cache->heldBytes() == 0)
        std::this_thread::yield();
    auto ended = std::async(std::launch::async, [&] { cache.reset(); });
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}
