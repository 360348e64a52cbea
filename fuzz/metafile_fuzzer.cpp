// Loads arbitrary bytes as a metafile and draws it into a small image. Built twice, once for
// each kind (METAFILE_KIND is Wmf or Emf).

#include <metafile/Metafile.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

// Fontconfig keeps its caches to the end of the process and frees only part of them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Text drawing needs the font database of a GUI application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto picture = metafile::Metafile::load({data, size}, metafile::Metafile::Kind::METAFILE_KIND);
        (void)picture.size();
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        picture.draw(painter, QRectF(0, 0, 48, 48));
    } catch (const Exception&) {
        // A clear refusal is a correct answer; anything else reaches libFuzzer as a finding.
    }
    return 0;
}
