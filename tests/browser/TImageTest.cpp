/*
 * Tests how the preview widget paints pictures. A stretched preview must take each pixel from the
 * source pixels under it, with no blending and the corners kept, while an unstretched one draws at
 * natural size from the top left over a background colour no picture uses. A newly loaded picture
 * is painted only once the event loop runs. A decode error met while painting is reported once per
 * load, and the screen keeps what was decoded before the fault. Helpers build banded pictures and
 * damage JPEG files by removing segments before the scan or by appending a second frame header
 * after it.
 */
#include "PictureTestSupport.h"
#include "../SamplePhotographs.h"

#include <browser/TImage.h>
#include <imaging/TJPEGImage.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <jpeglib.h>
#include <jerror.h>

namespace {

// The background shows wherever the picture does not cover the widget, so it must differ from
// every test picture.
constexpr QRgb kBackground = qRgb(255, 0, 255);
constexpr int kPreviewSize = 170;

/// A stretched preview of the size the window gives it, on a background no picture uses.
struct Preview {
    Preview()
    {
        widget.resize(kPreviewSize, kPreviewSize);
        widget.SetStretch(true);
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, kBackground);
        widget.setPalette(palette);
        widget.setAutoFillBackground(true);
    }
    // Converted so that pixels compare directly with qRgb values.
    QImage grab() { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }
    TImage widget{nullptr};
};

/// The source columns (or rows) a result pixel may come from without blending: those under it.
struct Footprint {
    int first;
    int last;
};
// The range is found by scaling the result pixel's edges into source coordinates, rounding the end
// up. Example for 400 source columns over 170: at 0 gives 0 to 400, so columns 0 to 2; at 169
// gives 67600/170 = 397 to ceil(68000/170) - 1 = 399.
Footprint footprint(int at, int sourceSize, int resultSize)
{
    const long long begin = (long long)at * sourceSize;
    const long long end = (long long)(at + 1) * sourceSize;
    return {int(begin / resultSize), int((end + resultSize - 1) / resultSize) - 1};
}

/// Every pixel of the grab must be a source pixel lying under it.
void expectNearestNeighbour(const QImage& grab, const TBitmap& source)
{
    // At most five failures are reported, so a wholly wrong grab does not flood the log.
    int failures = 0;
    for (int y = 0; y < grab.height() && failures < 5; ++y) {
        const Footprint rows = footprint(y, source.Height(), grab.height());
        for (int x = 0; x < grab.width() && failures < 5; ++x) {
            const Footprint columns = footprint(x, source.Width(), grab.width());
            const QRgb got = grab.pixel(x, y);
            bool found = false;
            for (int sy = rows.first; sy <= rows.last && !found; ++sy) {
                for (int sx = columns.first; sx <= columns.last && !found; ++sx) {
                    // An exact match is required: a blended pixel would match none of the
                    // candidates.
                    const TColor c = source.Pixel(sx, sy);
                    found = got == qRgb(redOf(c), greenOf(c), blueOf(c));
                }
            }
            if (!found) {
                ++failures;
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got
                              << ", no source pixel under it";
            }
        }
    }
}

// Bands 40 wide and 25 high, so JPEG blocks inside a band stay nearly flat. For 400 x 100 the
// columns run 0 to 225 in steps of 25 and the rows 0 to 240 in steps of 80; grayscale bands only
// by column.
QImage bandedImage(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int column = x / 40;
            const int row = y / 25;
            image.setPixel(x, y, format == QImage::Format_Grayscale8
                                     ? qRgb(column * 25, column * 25, column * 25)
                                     : qRgb(column * 25, row * 80, 255 - column * 25));
        }
    }
    return image;
}

// The two length bytes after the marker are big-endian and count themselves but not the marker,
// hence the 2 added. For example, length 0x0043 gives a 69-byte segment.
qsizetype segmentLength(const QByteArray& jpeg, qsizetype at)
{
    return 2 + (std::uint8_t(jpeg[at + 2]) << 8 | std::uint8_t(jpeg[at + 3]));
}

/// The file without the segments of one marker kind before the scan.
QByteArray withoutSegments(QByteArray jpeg, std::uint8_t marker)
{
    // Starts after the start-of-image marker and stops at the scan (0xDA), because the
    // entropy-coded data that follows cannot be walked by segment lengths. After a removal, at
    // stays put so the segment that moved into place is examined next.
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && std::uint8_t(jpeg[at + 1]) != 0xDA) {
        const qsizetype length = segmentLength(jpeg, at);
        if (std::uint8_t(jpeg[at + 1]) == marker)
            jpeg.remove(at, length);
        else
            at += length;
    }
    return jpeg;
}

/// The file with a second frame header after the scan: every row decodes before the fault.
QByteArray withFrameHeaderAfterScan(QByteArray jpeg)
{
    qsizetype at = 2;
    // 0xC0 is the baseline frame header that Qt's encoder writes.
    while (at + 4 <= jpeg.size() && std::uint8_t(jpeg[at + 1]) != 0xC0)
        at += segmentLength(jpeg, at);
    const QByteArray frame = jpeg.mid(at, segmentLength(jpeg, at));
    // The copy goes just before the end-of-image marker, so the decoder meets it only after every
    // row is out.
    EXPECT_TRUE(jpeg.endsWith("\xFF\xD9"));
    jpeg.insert(jpeg.size() - 2, frame);
    return jpeg;
}

// The thresholds allow for JPEG colour error around pure blue.
bool isBluish(QRgb color) { return qBlue(color) > 200 && qRed(color) < 60 && qGreen(color) < 60; }

class TImageTest : public TempDriveTest {};

}  // namespace

TEST_F(TImageTest, StretchSqueezesAWidePictureWithoutBlending)
{
    // Every pixel tells its own place: red and green hold the column, green also the row.
    TBitmap wide;
    wide.SetSize(400, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 400; ++x)
            wide.SetPixel(x, y, rgbColor(x & 0xFF, (x >> 8) | (y << 1), 0x55));

    Preview preview;
    preview.widget.Picture().Assign(wide);
    const QImage grab = preview.grab();
    ASSERT_EQ(grab.size(), QSize(kPreviewSize, kPreviewSize));
    expectNearestNeighbour(grab, wide);
    // Squeezed, not cut: the corners show the picture's corners.
    auto column = [](QRgb c) { return qRed(c) | (qGreen(c) & 1) << 8; };
    auto row = [](QRgb c) { return qGreen(c) >> 1; };
    // By the footprint, corner pixels can only come from columns 0 to 2 and 397 to 399.
    EXPECT_LE(column(grab.pixel(0, 0)), 2);
    EXPECT_EQ(row(grab.pixel(0, 0)), 0);
    EXPECT_GE(column(grab.pixel(169, 169)), 397);
    EXPECT_EQ(row(grab.pixel(169, 169)), 99);
}

TEST_F(TImageTest, StretchSqueezesAWidePhotograph)
{
    struct Case {
        const char* name;
        QImage::Format format;
    };
    const Case cases[] = {{"colour", QImage::Format_RGB32}, {"grayscale", QImage::Format_Grayscale8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file. The reference decodes it straight through the JPEG
        // image in 24-bit pixels, the form the preview must sample.
        writeFile("wide.jpg", jpegBytes(bandedImage(400, 100, c.format)));
        // What the photograph decodes to, asked of the JPEG image directly.
        TJPEGImage reference(TPixelFormat::pf24bit);
        reference.LoadFromFile("e:\\wide.jpg");
        const TBitmap decoded = reference.Bitmap();

        Preview preview;
        preview.widget.Picture().LoadFromFile("e:\\wide.jpg");
        expectNearestNeighbour(preview.grab(), decoded);
    }
}

TEST_F(TImageTest, StretchSqueezesARealPhotograph)
{
    const std::vector<std::filesystem::path> photos = testing_photos::samplePhotographs();
    // Skipped, not failed, when no sample photographs are available.
    if (photos.empty())
        GTEST_SKIP() << testing_photos::noPhotographsReason();

    const std::string path = photos.front().string();  // a host path
    TJPEGImage reference(TPixelFormat::pf24bit);
    reference.LoadFromFile(path);
    const TBitmap decoded = reference.Bitmap();
    Preview preview;
    preview.widget.Picture().LoadFromFile(path);
    expectNearestNeighbour(preview.grab(), decoded);
}

TEST_F(TImageTest, WithoutStretchDrawsAtNaturalSizeTopLeft)
{
    TBitmap small;
    small.SetSize(20, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            small.SetPixel(x, y, rgbColor(x * 10, y * 20, 7));

    Preview preview;
    // Turns off the stretch that the Preview constructor set.
    preview.widget.SetStretch(false);
    preview.widget.Picture().Assign(small);
    const QImage grab = preview.grab();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(grab.pixel(x, y), qRgb(x * 10, y * 20, 7)) << x << "," << y;
    // The pixels just right of and below the picture, and the far corner, show the background.
    EXPECT_EQ(grab.pixel(20, 0), kBackground);
    EXPECT_EQ(grab.pixel(0, 10), kBackground);
    EXPECT_EQ(grab.pixel(169, 169), kBackground);
}

TEST_F(TImageTest, NewPictureIsPaintedAfterReturningToTheEventLoop)
{
    writeFile("blue.jpg", jpegBytes(solidImage(30, 30, qRgb(0, 0, 255))));
    Preview preview;
    int paints = 0;
    // Counts paint events without swallowing them, since eventFilter returns false.
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } counter(&paints);
    preview.widget.installEventFilter(&counter);
    preview.widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview.widget));
    // Waits for the first paint, so the count below starts from a settled window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints > 0; }));

    const int before = paints;
    preview.widget.Picture().LoadFromFile("e:\\blue.jpg");
    // Loading must not paint at once; only the event loop, run by qWaitFor, brings the new paint.
    EXPECT_EQ(paints, before);
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints > before; }));
}

TEST_F(TImageTest, DecodeErrorAtPaintIsShownOnce)
{
    const QByteArray good = jpegBytes(solidImage(64, 32, qRgb(0, 0, 255)));
    struct Case {
        const char* name;
        QByteArray bytes;
        int code;
        bool picturesAfterFault;  // every row was decoded before the fault
    };
    // A missing quantisation table (0xDB) fails before any row is decoded; a duplicate frame
    // header fails only after them all.
    const Case cases[] = {
        {"no quantisation table", withoutSegments(good, 0xDB), JERR_NO_QUANT_TABLE, false},
        {"frame header after the scan", withFrameHeaderAfterScan(good), JERR_SOF_DUPLICATE, true},
    };
    // A separate good file is loaded between the two loads of the bad one.
    writeFile("good.jpg", jpegBytes(solidImage(64, 32, qRgb(0, 0, 255))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("bad.jpg", c.bytes);
        const std::string message = "JPEG error #" + std::to_string(c.code);
        ErrorRecorder errors;
        Preview preview;

        // Loading reads only the header: it raises nothing, yet the width of 64 is already known.
        ASSERT_EQ(errorOf([&] { preview.widget.Picture().LoadFromFile("e:\\bad.jpg"); }), "");
        EXPECT_EQ(preview.widget.Picture().Graphic()->Width(), 64);
        // The first paint runs the decode and reports its error.
        preview.grab();
        EXPECT_EQ(errors.messages, std::vector<std::string>{message});

        // A repaint raises nothing new and shows the decoded blue when every row came out before
        // the fault, or the background when none did.
        const QImage again = preview.grab();
        EXPECT_EQ(errors.messages.size(), 1u);
        EXPECT_EQ(isBluish(again.pixel(85, 85)), c.picturesAfterFault);
        if (!c.picturesAfterFault) {
            EXPECT_EQ(again.pixel(85, 85), kBackground);
        }

        // A good load paints blue and adds no message.
        preview.widget.Picture().LoadFromFile("e:\\good.jpg");
        EXPECT_TRUE(isBluish(preview.grab().pixel(85, 85)));
        EXPECT_EQ(errors.messages.size(), 1u);

        // Loading the bad file again reports its error again: once per load, not once per file.
        preview.widget.Picture().LoadFromFile("e:\\bad.jpg");
        preview.grab();
        EXPECT_EQ(errors.messages, (std::vector<std::string>{message, message}));
    }
}

TEST_F(TImageTest, ScreenShowsWhatWasDecodedAfterADecodeErrorAtPaint)
{
    writeFile("bad.jpg", withFrameHeaderAfterScan(jpegBytes(solidImage(64, 32, qRgb(0, 0, 255)))));
    ErrorRecorder errors;
    Preview preview;
    preview.widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview.widget));
    // What the window system holds, without a new paint.
    const auto onScreen = [&] {
        return QGuiApplication::primaryScreen()->grabWindow(preview.widget.winId()).toImage().pixel(85, 85);
    };

    preview.widget.Picture().LoadFromFile("e:\\bad.jpg");
    // The message arriving shows that the paint which met the fault has run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.messages.empty(); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return isBluish(onScreen()); })) << std::hex << onScreen();

    // Minimising and restoring makes the window system expose the widget again. The repaint must
    // still show the decoded rows and must not report the error a second time.
    preview.widget.showMinimized();
    QCoreApplication::processEvents();
    preview.widget.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview.widget));
    QCoreApplication::processEvents();
    EXPECT_TRUE(isBluish(onScreen())) << std::hex << onScreen();
    EXPECT_EQ(errors.messages, std::vector<std::string>{"JPEG error #" + std::to_string(JERR_SOF_DUPLICATE)});
}
