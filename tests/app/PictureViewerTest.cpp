#include <browser/PictureViewer.h>

#include <QPointer>
#include <QScrollBar>
#include <QtTest>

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

/// What the viewer shows of the picture, in the picture's own top-left corner.
QImage shown(PictureViewer& viewer)
{
    QWidget* canvas = viewer.widget();
    return canvas->grab(QRect(QPoint(0, 0), canvas->size())).toImage();
}

}  // namespace

class PictureViewerTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void opensAtFullSize();
    void zoomKeys_data();
    void zoomKeys();
    void ctrlWheelZooms();
    void nearestAtFullSizeAndAbove();
    void smoothWhenZoomedOut();
    void escapeCloses();

private:
    QImage m_image = stripes(40, 30);
    QPointer<PictureViewer> m_viewer;
};

void PictureViewerTest::init()
{
    m_viewer = new PictureViewer(m_image, "rows.jpg", nullptr);
    m_viewer->resize(300, 200);
    m_viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_viewer));
}

void PictureViewerTest::cleanup()
{
    delete m_viewer;
}

void PictureViewerTest::opensAtFullSize()
{
    QVERIFY(m_viewer->isWindow());
    QCOMPARE(m_viewer->windowTitle(), QString::fromUtf8("rows.jpg (40 × 30 pixels)"));
    QCOMPARE(m_viewer->zoom(), 1.0);
    QCOMPARE(m_viewer->widget()->size(), QSize(40, 30));
    // Shared, not copied.
    QCOMPARE(m_viewer->image().constBits(), m_image.constBits());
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
    const QImage image = shown(*m_viewer);
    QCOMPARE(image.size(), QSize(20, 15));
    // Each row shown blends a black and a white row instead of dropping one of them.
    const QColor middle = image.pixelColor(10, 7);
    QVERIFY2(middle.red() > 64 && middle.red() < 192, qPrintable(middle.name()));
}

void PictureViewerTest::escapeCloses()
{
    QTest::keyClick(m_viewer, Qt::Key_Escape);
    QVERIFY(!m_viewer || !m_viewer->isVisible());
    // It deletes itself once closed.
    QTRY_VERIFY(m_viewer.isNull());
}

QTEST_MAIN(PictureViewerTest)
#include "PictureViewerTest.moc"
