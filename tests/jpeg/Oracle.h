#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/// Test helpers around libjpeg-turbo's command line tools, the independent oracle for bytes
/// and pixels, and the synthetic photographs fed to them.
namespace oracle {

/// Packed pixels: 3 components (R, G, B) or 1 (grey) per pixel, top row first.
struct Raster {
    int width = 0;
    int height = 0;
    int components = 3;
    std::vector<std::uint8_t> pixels;

    const std::uint8_t* row(int y) const { return pixels.data() + std::size_t(y) * width * components; }
    std::uint8_t* row(int y) { return pixels.data() + std::size_t(y) * width * components; }
};

/// Smooth gradients, a few soft waves and fine deterministic noise: what a photograph looks
/// like to a JPEG coder (every DCT coefficient band gets used, nothing is flat).
Raster photoLike(int width, int height, int components, unsigned seed = 1);

/// A colour photograph with every row white but those with y % 10 == kept, as split writes
/// its layers: sharp edges everywhere, large coefficients with long codes, many 0xFF bytes in
/// the entropy-coded data.
Raster layerLike(int width, int height, int kept, unsigned seed = 1);

/// A temporary folder removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

void writePnm(const std::filesystem::path& path, const Raster& raster);
Raster readPnm(const std::filesystem::path& path);

/// Runs a shell command; throws with the command and its exit status when it fails or when
/// the tool is not installed.
void run(const std::string& command);

/// cjpeg `options` on the raster; returns the JPEG bytes.
std::vector<std::uint8_t> cjpeg(const TempDir& dir, const Raster& raster, const std::string& options);
/// djpeg `options` (its output must be PPM/PGM) on the bytes.
Raster djpeg(const TempDir& dir, const std::vector<std::uint8_t>& jpeg, const std::string& options);

/// A test failure naming the first row that differs, when the rasters are not the same.
void expectSamePixels(const Raster& ours, const Raster& theirs);

}  // namespace oracle
