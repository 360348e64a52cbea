#pragma once

#include <app/Unit1.h>
#include <browser/TFileListBox.h>
#include <browser/TImage.h>
#include <platform/ui/TButton.h>
#include <platform/ui/TEdit.h>
#include <platform/ui/TLabel.h>
#include <platform/ui/TPanel.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <utility>

/// The window ("Form1") or its control of that member name; nullptr for any other name.
inline QWidget* controlNamed(TForm1& form, const QString& name)
{
    const std::pair<const char*, QWidget*> members[] = {
        {"Form1", &form},
        {"Panel1", form.Panel1},
        {"Label1", form.Label1},
        {"Edit1", form.Edit1},
        {"Button1", form.Button1},
        {"FileListBox1", form.FileListBox1},
        {"Button4", form.Button4},
        {"Button5", form.Button5},
        {"Button6", form.Button6},
        {"Panel2", form.Panel2},
        {"Image1", form.Image1},
        {"Image2", form.Image2},
        {"Button2", form.Button2},
        {"Button3", form.Button3},
    };
    for (const auto& [memberName, widget] : members)
        if (name == memberName)
            return widget;
    return nullptr;
}

/// A JPEG file of the given size made by libjpeg-turbo's own cjpeg from a gradient, so the
/// previews have something that is not flat.
inline bool makeJpeg(const QString& path, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(x * 255 / width, y * 255 / height, 128));
    const QString ppm = path + ".ppm";
    if (!image.save(ppm, "PPM"))
        return false;
    const int exitCode = QProcess::execute("cjpeg", {"-quality", "90", "-outfile", path, ppm});
    QFile::remove(ppm);
    return exitCode == 0;
}

/// Drive E: in a temporary XDG_DATA_HOME, with two photographs in korvanta\bmp and an empty
/// bmp subfolder for the layers.
class DriveE {
public:
    bool make()
    {
        if (!m_root.isValid())
            return false;
        qputenv("XDG_DATA_HOME", m_root.filePath("data").toUtf8());
        const QDir drive(m_root.filePath("data/interlayer/drives/e"));
        return drive.mkpath("korvanta/bmp/bmp") &&
               makeJpeg(drive.filePath("korvanta/bmp/a.jpg"), 64, 48) &&
               makeJpeg(drive.filePath("korvanta/bmp/b.jpg"), 50, 37) &&
               QDir(m_root.path()).mkpath("outside") &&
               makeJpeg(m_root.filePath("outside/c.jpg"), 30, 20) &&
               QFile(m_root.filePath("outside/notes.txt")).open(QIODevice::WriteOnly);
    }
    QString layerFolder() const { return m_root.filePath("data/interlayer/drives/e/korvanta/bmp/bmp"); }
    QString photoFolder() const { return m_root.filePath("data/interlayer/drives/e/korvanta/bmp"); }
    /// A folder outside every drive, with a photograph in it.
    QString outside() const { return m_root.filePath("outside"); }
    /// The folder that holds all of the above.
    QString root() const { return m_root.path(); }

private:
    QTemporaryDir m_root;
};

