// Draws the main window after a typical use into a PNG file: the folder field's own
// e:\korvanta\bmp loaded, its first photograph split into layers and rebuilt in the merge
// preview.
// Run by scripts/window-shot on the offscreen platform; not part of the program.
//   window_shot docs/window.png
#include <app/Application.h>
#include <app/Unit1.h>
#include <browser/FileList.h>
#include <browser/TFileListBox.h>
#include <platform/ui/ErrorSink.h>
#include <platform/ui/TButton.h>

#include <QDir>
#include <QImage>
#include <QPixmap>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <png file>\n", argv[0]);
        return 2;
    }
    // Titled as the program is.
    char name[] = "interlayer";
    char* arguments[] = {name, nullptr};
    int count = 1;
    app::TApplication application(count, arguments);
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));

    bool failed = false;
    ui::setErrorHandler([&failed](std::exception_ptr error) {
        failed = true;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "window_shot: %s\n", e.what());
        }
    });

    TForm1 form(nullptr);
    form.show();
    QCoreApplication::processEvents();
    for (TButton* command : {form.Button1, form.Button4, form.Button5}) {
        command->click();
        QCoreApplication::processEvents();
        if (failed)
            return 1;
    }
    // Focus and selection as a user leaves them: the list has the focus after a click on it.
    form.FileListBox1->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    const QImage shot = form.grab().toImage();
    if (failed || !shot.save(output, "PNG")) {
        std::fprintf(stderr, "window_shot: cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
