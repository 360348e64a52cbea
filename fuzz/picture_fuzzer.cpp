// Loads arbitrary bytes as a picture file of one kind (PICTURE_EXTENSION: bmp or ico) the way
// the preview does, through the program's header checks in front of Qt's readers, and draws
// what loaded into a small image. Built once for each kind.

#include "ScratchDrive.h"

#include <base/Memory.h>
#include <browser/Picture.h>

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>

namespace {

// Qt's readers refuse images beyond this many megabytes, and the program's checks refuse them
// before Qt allocates, so the fuzzer spends its time in the headers rather than on pixels.
constexpr int kReaderMegabytes = 8;

constexpr char kPath[] = "e:\\fuzz." PICTURE_EXTENSION;

std::filesystem::path g_file;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    // Qt's readers warn about every broken file; the warnings would only fill the log.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QImageReader::setAllocationLimit(kReaderMegabytes);
    // The bitmap the program keeps may be wider per pixel than the file's image; it stays
    // within the same order of size.
    imaging::capPictureMemory(std::uint64_t(kReaderMegabytes * 4) << 20);
    static fuzzing::ScratchDrive drive;
    g_file = drive.drive('e') / ("fuzz." PICTURE_EXTENSION);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::ScratchDrive::write(g_file, {data, size});
    TPicture picture;
    try {
        picture.LoadFromFile(kPath);
    } catch (const Exception&) {
        // A clear refusal is a correct answer; anything else reaches libFuzzer as a finding.
        return 0;
    }
    TGraphic* graphic = picture.Graphic();
    if (!graphic || graphic->Width() <= 0 || graphic->Height() <= 0)
        fuzzing::violated("a picture loaded without a size");
    QImage canvas(24, 24, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    try {
        graphic->Draw(painter, QRect(0, 0, 24, 24));
    } catch (const Exception&) {
    }
    return 0;
}
