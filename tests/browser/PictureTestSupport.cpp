/*
 * Provides the fixture and helpers that the picture tests share, and the test program's main.
 * TempDriveTest points XDG_DATA_HOME at a temporary folder and writes files under its
 * interlayer/drives/e folder, which the tests then load through "e:\" paths. TearDown restores the
 * working directory and the environment variable. errorOf turns a thrown std::exception into its
 * message text. jpegBytes, pngBytes and solidImage make image bytes with Qt.
 */
#include "PictureTestSupport.h"

#include <platform/fs/FileSystem.h>
#include <platform/ui/ErrorSink.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImageWriter>

#include <cstdlib>
#include <exception>

void TempDriveTest::SetUp()
{
    ASSERT_TRUE(m_root.isValid());
    m_savedDirectory = std::filesystem::current_path();
    m_hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    m_savedDataHome = qgetenv("XDG_DATA_HOME");
    // Only a missing root stops SetUp; the saved value and whether it existed let TearDown restore
    // the variable exactly.
    qputenv("XDG_DATA_HOME", m_root.path().toUtf8());
    std::filesystem::create_directories(hostPath(""));
}

void TempDriveTest::TearDown()
{
    std::filesystem::current_path(m_savedDirectory);
    // Both the process's and the file-system layer's current directory are reset, since a test may
    // change either.
    fs::setCurrentDirectory(m_savedDirectory.string());
    if (m_hadDataHome)
        qputenv("XDG_DATA_HOME", m_savedDataHome);
    else
        qunsetenv("XDG_DATA_HOME");
}

std::filesystem::path TempDriveTest::hostPath(const std::string& relative) const
{
    // An empty relative path gives the drive's own folder, which SetUp creates.
    return std::filesystem::path(m_root.path().toStdString()) / "interlayer/drives/e" / relative;
}

void TempDriveTest::makeFolder(const std::string& relative) const
{
    std::filesystem::create_directories(hostPath(relative));
}

void TempDriveTest::writeFile(const std::string& relative, const QByteArray& bytes) const
{
    const auto path = hostPath(relative);
    // Parent folders are made first, so paths such as dir.x/a.b/photo.JPEG can be written in one
    // call.
    std::filesystem::create_directories(path.parent_path());
    QFile file(QString::fromStdString(path.string()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

std::string errorOf(const std::function<void()>& work)
{
    // Returns an empty string when work throws nothing; exceptions not derived from std::exception
    // pass through.
    try {
        work();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

ErrorRecorder::ErrorRecorder()
{
    // Each error reported through the handler is rethrown only to read its message, which is
    // appended to messages.
    ui::setErrorHandler([this](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            messages.push_back(e.what());
        }
    });
}

// Clears the handler so it cannot capture a recorder that no longer exists.
ErrorRecorder::~ErrorRecorder() { ui::setErrorHandler(nullptr); }

QByteArray jpegBytes(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    // A failed write marks the test failed but still returns whatever bytes were written.
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "png"));
    return bytes;
}

QImage solidImage(int width, int height, QRgb color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

int main(int argc, char** argv)
{
    // Without a display the tests use Qt's offscreen platform unless one is chosen in the
    // environment; the QApplication must exist before any test makes images.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
