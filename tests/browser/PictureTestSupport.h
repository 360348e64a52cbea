#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QTemporaryDir>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

/// Drive E: mapped to a fresh temporary folder for each test; the working directory and
/// XDG_DATA_HOME are put back afterwards.
class TempDriveTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Writes a file under the drive's folder ("sub/a.jpg"), making its folders.
    void writeFile(const std::string& relative, const QByteArray& bytes) const;
    void makeFolder(const std::string& relative) const;
    std::filesystem::path hostPath(const std::string& relative) const;

private:
    QTemporaryDir m_root;
    std::filesystem::path m_savedDirectory;
    QByteArray m_savedDataHome;
    bool m_hadDataHome = false;
};

/// The text of the error `work` throws, or "" when it throws nothing.
std::string errorOf(const std::function<void()>& work);

/// Records the messages that reach the error display while it lives.
class ErrorRecorder {
public:
    ErrorRecorder();
    ~ErrorRecorder();
    std::vector<std::string> messages;
};

/// A JPEG file of the image, written by Qt's own encoder (independent of ours).
QByteArray jpegBytes(const QImage& image, int quality = 95);
/// A PNG file of the image.
QByteArray pngBytes(const QImage& image);
/// A solid colour picture.
QImage solidImage(int width, int height, QRgb color);
