#include <browser/PictureViewer.h>

#include <QPointer>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QtTest>

#include <thread>

namespace {

/// Rows alternate black and white, as a layer's carried rows alternate with white ones.
QImage stripes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, y % 2 ? Qt::white : Qt::black);
    return image;
}

/// Every pixel drawn at random, so that no two neighbours average alike.
QImage noise(int width, int height, QImage::Format format = QImage::Format_RGB888)
{
    QImage image(width, height, QImage::Format_RGB888);
    QRandomGenerator random(width * 7919 + height);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width * 3; ++x)
            line[x] = uchar(random.bounded(256));
    }
    if (format == QImage::Format_Indexed8) {
        // An 8-bit screen's picture: the colours of a fixed palette.
        QList<QRgb> palette;
        for (int i = 0; i < 256; ++i)
            palette.append(qRgb(i, 255 - i, (i * 37) % 256));
        QImage indexed(width, height, QImage::Format_Indexed8);
        indexed.setColorTable(palette);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                indexed.setPixel(x, y, image.constScanLine(y)[x * 3]);
        return indexed;
    }
    return image;
}

/// What the viewer shows of the picture, in the picture's own top-left corner.
QImage shown(PictureViewer& viewer)
{
    QWidget* canvas = viewer.widget();
    return canvas->grab(QRect(QPoint(0, 0), canvas->size())).toImage();
}

/// The part of the picture's canvas in view.
QRect inView(PictureViewer& viewer)
{
    QWidget* canvas = viewer.widget();
    return QRect(-canvas->pos(), viewer.viewport()->size()).intersected(canvas->rect());
}

/// The largest difference of one colour channel between `shownPixels` and the whole picture
/// scaled smoothly by Qt to the canvas size, over `part`.
int differenceFromQt(const QImage& picture, const QImage& shownPixels, QRect part)
{
    const QImage expected = picture.scaled(shownPixels.size(), Qt::IgnoreAspectRatio,
                                           Qt::SmoothTransformation);
    int most = 0;
    for (int y = part.top(); y <= part.bottom(); ++y)
        for (int x = part.left(); x <= part.right(); ++x) {
            const QRgb a = shownPixels.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            most = std::max({most, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                             std::abs(qBlue(a) - qBlue(b))});
        }
    return most;
}

/// Where both average areas, Qt's 14-bit fixed-point weights and the viewer's exact ones land
/// this far apart at most (3 seen on these random pixels at 2/3, 2 on a photograph at 1/2).
constexpr int kRoundingApart = 3;

}  // namespace

class PictureViewerTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void opensAtFullSize();
    void opensFitted_data();
    void opensFitted();
    void fitsAgainOnResizeUntilZoomed();
    void stepKeys_data();
    void stepKeys();
    void showsAnotherPicture();
    void zoomKeys_data();
    void zoomKeys();
    void ctrlWheelZooms();
    void nearestAtFullSizeAndAbove();
    void smoothWhenZoomedOut();
    void smoothMatchesQtsScaling_data();
    void smoothMatchesQtsScaling();
    void laterZoomReplacesPendingSmooth();
    void zoomingInDropsPendingSmooth();
    void scrollingRefinesTheNewPart();
    void escapeCloses();
    void closesDuringBackgroundWork_data();
    void closesDuringBackgroundWork();

private:
    enum class Start { ActualSize, AsOpened };
    /// Replaces the viewer with one of `picture`, shown in a window of `size`, at 100 % (the zoom
    /// steps below start there) or as it opens, fitted; whether it was exposed.
    bool showViewer(const QImage& picture, QSize size, const char* name = "noise.jpg",
                    Start start = Start::ActualSize);

    QImage m_image = stripes(40, 30);
    QPointer<PictureViewer> m_viewer;
};

bool PictureViewerTest::showViewer(const QImage& picture, QSize size, const char* name, Start start)
{
    delete m_viewer;
    m_viewer = new PictureViewer(picture, name, nullptr);
    m_viewer->resize(size);
    m_viewer->show();
    if (!QTest::qWaitForWindowExposed(m_viewer))
        return false;
    if (start == Start::ActualSize)
        QTest::keyClick(m_viewer, Qt::Key_1);
    return true;
}

void PictureViewerTest::init()
{
    QVERIFY(showViewer(m_image, {300, 200}, "rows.jpg"));
}

void PictureViewerTest::cleanup()
{
    delete m_viewer;
}

void PictureViewerTest::opensAtFullSize()
{
    QVERIFY(m_viewer->isWindow());
    QCOMPARE(m_viewer->windowTitle(), QString::fromUtf8("rows.jpg (40 × 30 pixels, 100 %)"));
    QCOMPARE(m_viewer->zoom(), 1.0);
    QCOMPARE(m_viewer->widget()->size(), QSize(40, 30));
    // Shared, not copied.
    QCOMPARE(m_viewer->image().constBits(), m_image.constBits());
}

void PictureViewerTest::opensFitted_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QString>("title");
    // The window is as large as the picture where the screen has room, else as large as it can.
    QTest::newRow("smaller than the window: 100 %") << QSize(40, 30) << QSize() << "p.jpg (40 × 30 pixels, 100 %)";
    QTest::newRow("larger than the screen") << QSize(4000, 3000) << QSize() << "";
    QTest::newRow("larger than its window, wide") << QSize(1200, 300) << QSize(400, 300)
                                                  << "p.jpg (1200 × 300 pixels, 33 %)";
    QTest::newRow("larger than its window, tall") << QSize(300, 1200) << QSize(400, 300) << "";
}

void PictureViewerTest::opensFitted()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, window);
    QFETCH(QString, title);
    delete m_viewer;
    m_viewer = new PictureViewer(stripes(picture.width(), picture.height()), "p.jpg", nullptr);
    if (window.isValid())
        m_viewer->resize(window);
    m_viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_viewer));
    const QSize room = m_viewer->maximumViewportSize();
    const double fit = std::min({1.0, double(room.width()) / picture.width(), double(room.height()) / picture.height()});
    QCOMPARE(m_viewer->zoom(), fit);
    // The whole picture is in view, with no scroll bar.
    QCOMPARE(inView(*m_viewer), m_viewer->widget()->rect());
    QVERIFY(!m_viewer->horizontalScrollBar()->isVisible() && !m_viewer->verticalScrollBar()->isVisible());
    if (title.isEmpty())
        title = QString::fromUtf8("p.jpg (%1 × %2 pixels, %3 %)")
                    .arg(picture.width())
                    .arg(picture.height())
                    .arg(std::lround(fit * 100));
    QCOMPARE(m_viewer->windowTitle(), title);
}

void PictureViewerTest::fitsAgainOnResizeUntilZoomed()
{
    QVERIFY(showViewer(stripes(1200, 900), {400, 300}, "p.jpg", Start::AsOpened));
    const auto fit = [this] {
        const QSize room = m_viewer->maximumViewportSize();
        return std::min(room.width() / 1200.0, room.height() / 900.0);
    };
    QCOMPARE(m_viewer->zoom(), fit());
    // As a window manager may give the window another size.
    m_viewer->resize(600, 500);
    QTRY_COMPARE(m_viewer->zoom(), fit());
    QTest::keyClick(m_viewer, Qt::Key_Minus);
    const double zoomed = m_viewer->zoom();
    QVERIFY(zoomed < fit());
    m_viewer->resize(300, 200);
    QCoreApplication::processEvents();
    QCOMPARE(m_viewer->zoom(), zoomed);
    QCOMPARE(m_viewer->windowTitle(), QString::fromUtf8("p.jpg (1200 × 900 pixels, %1 %)").arg(std::lround(zoomed * 100)));
}

void PictureViewerTest::stepKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("step");
    QTest::newRow("Left") << int(Qt::Key_Left) << -1;
    QTest::newRow("Up") << int(Qt::Key_Up) << -1;
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << -1;
    QTest::newRow("Right") << int(Qt::Key_Right) << +1;
    QTest::newRow("Down") << int(Qt::Key_Down) << +1;
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << +1;
}

void PictureViewerTest::stepKeys()
{
    QFETCH(int, key);
    QFETCH(int, step);
    // Without a list the keys scroll a picture larger than the window.
    QVERIFY(showViewer(stripes(1200, 900), {300, 200}));
    QScrollBar* bar = key == Qt::Key_Left || key == Qt::Key_Right ? m_viewer->horizontalScrollBar()
                                                                   : m_viewer->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int before = bar->value();
    QTest::keyClick(m_viewer, Qt::Key(key));
    QVERIFY(step < 0 ? bar->value() < before : bar->value() > before);

    QList<int> asked;
    m_viewer->OnStep = [&asked](int s) { asked << s; };
    const int scrolled = bar->value();
    QTest::keyClick(m_viewer, Qt::Key(key));
    QCOMPARE(asked, QList<int>{step});
    QCOMPARE(bar->value(), scrolled);
}

void PictureViewerTest::showsAnotherPicture()
{
    QVERIFY(showViewer(noise(900, 600), {400, 300}, "a.jpg", Start::AsOpened));
    QTest::keyClick(m_viewer, Qt::Key_Minus);
    const QImage next = noise(1500, 500);
    m_viewer->showPicture(next, "b.jpg", {3, 8});
    QCOMPARE(m_viewer->image().constBits(), next.constBits());
    const QSize room = m_viewer->maximumViewportSize();
    const double fit = std::min(room.width() / 1500.0, room.height() / 500.0);
    QCOMPARE(m_viewer->zoom(), fit);
    QCOMPARE(m_viewer->windowTitle(),
             QString::fromUtf8("b.jpg (3 of 8, 1500 × 500 pixels, %1 %)").arg(std::lround(fit * 100)));
    // Its smooth version is of the new picture.
    QTRY_VERIFY(!m_viewer->isRefining());
    const QImage image = shown(*m_viewer);
    const int apart = differenceFromQt(next, image, inView(*m_viewer));
    QVERIFY2(apart <= kRoundingApart, qPrintable(QString::number(apart)));
}

void PictureViewerTest::zoomKeys_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<double>("zoom");
    // Fitting 40 x 30 into 300 x 200 less the frame gives 6.53, between the steps 6 and 8.
    QTest::newRow("+") << QList<int>{Qt::Key_Plus} << 2.0;
    QTest::newRow("= is + unshifted") << QList<int>{Qt::Key_Equal} << 2.0;
    QTest::newRow("+ + +") << QList<int>{Qt::Key_Plus, Qt::Key_Plus, Qt::Key_Plus} << 4.0;
    QTest::newRow("-") << QList<int>{Qt::Key_Minus} << 2.0 / 3;
    QTest::newRow("- -") << QList<int>{Qt::Key_Minus, Qt::Key_Minus} << 0.5;
    QTest::newRow("+ then 1") << QList<int>{Qt::Key_Plus, Qt::Key_Plus, Qt::Key_1} << 1.0;
    QTest::newRow("F") << QList<int>{Qt::Key_F} << -1.0;
    QTest::newRow("F then + goes to the next step") << QList<int>{Qt::Key_F, Qt::Key_Plus} << 8.0;
    QTest::newRow("F then - goes to the step below") << QList<int>{Qt::Key_F, Qt::Key_Minus} << 6.0;
    QTest::newRow("out as far as it goes")
        << QList<int>(30, Qt::Key_Minus) << PictureViewer::zoomSteps().front();
}

void PictureViewerTest::zoomKeys()
{
    QFETCH(QList<int>, keys);
    QFETCH(double, zoom);
    for (int key : keys)
        QTest::keyClick(m_viewer, Qt::Key(key));
    if (zoom < 0) {
        const QSize room = m_viewer->maximumViewportSize();
        zoom = std::min(room.width() / 40.0, room.height() / 30.0);
        // The whole picture shows without scroll bars.
        QVERIFY(m_viewer->widget()->width() <= room.width());
        QVERIFY(m_viewer->widget()->height() <= room.height());
    }
    QCOMPARE(m_viewer->zoom(), zoom);
    QCOMPARE(m_viewer->widget()->size(),
             QSize(qMax(1, qRound(40 * zoom)), qMax(1, qRound(30 * zoom))));
}

void PictureViewerTest::ctrlWheelZooms()
{
    const auto wheel = [this](int delta, Qt::KeyboardModifiers modifiers) {
        const QPointF at(m_viewer->viewport()->rect().center());
        QWheelEvent event(at, m_viewer->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_viewer->viewport(), &event);
    };
    wheel(120, Qt::ControlModifier);
    QCOMPARE(m_viewer->zoom(), 2.0);
    wheel(120, Qt::ControlModifier);
    QCOMPARE(m_viewer->zoom(), 3.0);
    wheel(-120, Qt::ControlModifier);
    QCOMPARE(m_viewer->zoom(), 2.0);
    // Without Ctrl the wheel scrolls.
    wheel(-120, Qt::NoModifier);
    QCOMPARE(m_viewer->zoom(), 2.0);
}

void PictureViewerTest::nearestAtFullSizeAndAbove()
{
    for (int step = 0; step < 3; ++step) {
        const int zoom = int(m_viewer->zoom());
        const QImage image = shown(*m_viewer);
        QCOMPARE(image.size(), QSize(40 * zoom, 30 * zoom));
        // Every screen pixel is the colour of the picture pixel under it: no grey between rows.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); x += 7)
                QCOMPARE(image.pixelColor(x, y), m_image.pixelColor(x / zoom, y / zoom));
        QTest::keyClick(m_viewer, Qt::Key_Plus);
    }
}

void PictureViewerTest::smoothWhenZoomedOut()
{
    QTest::keyClick(m_viewer, Qt::Key_Minus);
    QTest::keyClick(m_viewer, Qt::Key_Minus);
    QCOMPARE(m_viewer->zoom(), 0.5);
    // The smooth version comes from the background; the wait cursor shows until it is in.
    QVERIFY(m_viewer->isRefining());
    QCOMPARE(m_viewer->viewport()->cursor().shape(), Qt::WaitCursor);
    QTRY_VERIFY(!m_viewer->isRefining());
    QCOMPARE(m_viewer->viewport()->cursor().shape(), Qt::ArrowCursor);
    const QImage image = shown(*m_viewer);
    QCOMPARE(image.size(), QSize(20, 15));
    // Each row shown blends a black and a white row instead of dropping one of them.
    for (int y = 0; y < image.height(); ++y) {
        const QColor middle = image.pixelColor(10, y);
        QVERIFY2(middle.red() > 64 && middle.red() < 192, qPrintable(middle.name()));
    }
}

void PictureViewerTest::smoothMatchesQtsScaling_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("apart");
    const QSize roomy(500, 400);
    // Small pictures down to half Qt filters bilinearly, and the viewer draws the same pixels.
    QTest::newRow("2/3") << noise(301, 203) << QList<int>{Qt::Key_Minus} << roomy << 0;
    QTest::newRow("1/2, only part in view")
        << noise(1001, 799) << QList<int>{Qt::Key_Minus, Qt::Key_Minus} << QSize(260, 180) << 0;
    QTest::newRow("2/3, scrolled to the far corner")
        << noise(1001, 799) << QList<int>{Qt::Key_Minus, Qt::Key_End} << QSize(260, 180) << 0;
    // Pictures of 2^20 pixels and more, and any below half, both average areas.
    QTest::newRow("large, 2/3, scrolled to the far corner")
        << noise(1201, 899) << QList<int>{Qt::Key_Minus, Qt::Key_End} << QSize(260, 180)
        << kRoundingApart;
    QTest::newRow("large, 1/2, only part in view")
        << noise(1201, 899) << QList<int>{Qt::Key_Minus, Qt::Key_Minus} << QSize(260, 180)
        << kRoundingApart;
    QTest::newRow("1/3") << noise(301, 203) << QList<int>(3, Qt::Key_Minus) << roomy
                         << kRoundingApart;
    QTest::newRow("fitted, ratios not whole")
        << noise(997, 601) << QList<int>{Qt::Key_F} << QSize(300, 250) << kRoundingApart;
    QTest::newRow("1/4, only part in view")
        << noise(2003, 1501) << QList<int>(4, Qt::Key_Minus) << QSize(260, 180) << kRoundingApart;
    QTest::newRow("1/16") << noise(1601, 1203) << QList<int>(9, Qt::Key_Minus) << QSize(300, 250)
                          << kRoundingApart;
    // An 8-bit screen's picture is not blended by Qt at all.
    QTest::newRow("8-bit palette, 2/3")
        << noise(403, 305, QImage::Format_Indexed8) << QList<int>{Qt::Key_Minus} << roomy << 0;
    QTest::newRow("8-bit palette, 1/4")
        << noise(403, 305, QImage::Format_Indexed8) << QList<int>(4, Qt::Key_Minus) << roomy << 0;
}

void PictureViewerTest::smoothMatchesQtsScaling()
{
    QFETCH(QImage, picture);
    QFETCH(QList<int>, keys);
    QFETCH(QSize, window);
    QFETCH(int, apart);
    QVERIFY(showViewer(picture, window));
    for (int key : keys) {
        if (key == Qt::Key_End) {
            m_viewer->horizontalScrollBar()->setValue(m_viewer->horizontalScrollBar()->maximum());
            m_viewer->verticalScrollBar()->setValue(m_viewer->verticalScrollBar()->maximum());
        } else {
            QTest::keyClick(m_viewer, Qt::Key(key));
        }
    }
    QVERIFY(m_viewer->zoom() < 1);
    QTRY_VERIFY(!m_viewer->isRefining());
    const QImage image = shown(*m_viewer);
    const int measured = differenceFromQt(picture, image, inView(*m_viewer));
    QVERIFY2(measured <= apart, qPrintable(QString::number(measured)));
}

void PictureViewerTest::laterZoomReplacesPendingSmooth()
{
    const QImage picture = noise(601, 401);
    QVERIFY(showViewer(picture, {500, 400}));
    QTest::keyClick(m_viewer, Qt::Key_Minus);
    // The first smooth version is made and on its way while the second step is asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    QTest::keyClick(m_viewer, Qt::Key_Minus);
    QCOMPARE(m_viewer->zoom(), 0.5);
    QVERIFY(m_viewer->isRefining());
    QTRY_VERIFY(!m_viewer->isRefining());
    const QImage image = shown(*m_viewer);
    QCOMPARE(image.size(), QSize(301, 201));
    QCOMPARE(differenceFromQt(picture, image, image.rect()), 0);
}

void PictureViewerTest::zoomingInDropsPendingSmooth()
{
    QTest::keyClick(m_viewer, Qt::Key_Minus);
    QVERIFY(m_viewer->isRefining());
    QTest::keyClick(m_viewer, Qt::Key_1);
    QVERIFY(!m_viewer->isRefining());
    QCOMPARE(m_viewer->viewport()->cursor().shape(), Qt::ArrowCursor);
    // A late answer for the old zoom changes nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    QCoreApplication::processEvents();
    QVERIFY(!m_viewer->isRefining());
    QCOMPARE(shown(*m_viewer), m_image.convertToFormat(QImage::Format_RGB32));
}

void PictureViewerTest::scrollingRefinesTheNewPart()
{
    const QImage picture = noise(2401, 1801);
    QVERIFY(showViewer(picture, {300, 200}));
    QTest::keyClick(m_viewer, Qt::Key_Minus);
    QTRY_VERIFY(!m_viewer->isRefining());
    // Far enough to leave the margin made with the first part.
    m_viewer->horizontalScrollBar()->setValue(m_viewer->horizontalScrollBar()->maximum());
    m_viewer->verticalScrollBar()->setValue(m_viewer->verticalScrollBar()->maximum());
    QVERIFY(m_viewer->isRefining());
    QTRY_VERIFY(!m_viewer->isRefining());
    const QImage image = shown(*m_viewer);
    const int apart = differenceFromQt(picture, image, inView(*m_viewer));
    QVERIFY2(apart <= kRoundingApart, qPrintable(QString::number(apart)));
}

void PictureViewerTest::escapeCloses()
{
    QTest::keyClick(m_viewer, Qt::Key_Escape);
    QVERIFY(!m_viewer || !m_viewer->isVisible());
    // It deletes itself once closed.
    QTRY_VERIFY(m_viewer.isNull());
}

void PictureViewerTest::closesDuringBackgroundWork_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("waitMs");
    // Nothing but halving under way; a smooth step just begun; a smooth step done and posted,
    // not yet taken.
    QTest::newRow("right after opening") << 0 << 0;
    QTest::newRow("while smoothing") << int(Qt::Key_F) << 0;
    QTest::newRow("with the answer posted") << int(Qt::Key_Minus) << 300;
}

void PictureViewerTest::closesDuringBackgroundWork()
{
    QFETCH(int, key);
    QFETCH(int, waitMs);
    delete m_viewer;
    m_viewer = new PictureViewer(noise(3001, 2001), "noise.jpg", nullptr);
    m_viewer->resize(400, 300);
    m_viewer->show();
    if (key)
        QTest::keyClick(m_viewer, Qt::Key(key));
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    QTest::keyClick(m_viewer, Qt::Key_Escape);
    QTRY_VERIFY(m_viewer.isNull());
    // Whatever the background posted is gone with the viewer.
    QCoreApplication::processEvents();
}

QTEST_MAIN(PictureViewerTest)
#include "PictureViewerTest.moc"
