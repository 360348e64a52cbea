/*
 * Builds synthetic rasters and sends them through the cjpeg and djpeg command line tools, using
 * files in a temporary folder, so that tests can check their own coder against an independent one.
 * photoLike is the base generator, and layerLike whitens most rows of its output. A raster leaves
 * as binary PNM through writePnm and comes back through readPnm. cjpeg and djpeg chain these steps
 * with run, which throws on any nonzero status. expectSamePixels checks the sizes first, then
 * compares row by row and reports only the first row that differs.
 */
#include "Oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace oracle {

Raster photoLike(int width, int height, int components, unsigned seed)
{
    // The byte count is computed in size_t so that large sizes cannot overflow int; for example 67
    // x 45 x 3 gives 9045 bytes.
    Raster raster{width, height, components, std::vector<std::uint8_t>(std::size_t(width) * height * components)};
    // Unsigned arithmetic wraps, so the same seed always gives the same picture.
    std::uint32_t state = seed * 2654435761u + 12345u;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        // The top 8 bits (0..255) modulo 25 give 0..24, and subtracting 12 gives noise in -12..12;
        // for example 200 gives 0, and then -12.
        return int(state >> 24) % 25 - 12;
    };
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = raster.row(y);
        for (int x = 0; x < width; ++x) {
            // Coordinates are scaled into [0, 1), so the same pattern stretches over any size.
            const double u = double(x) / width, v = double(y) / height;
            const double wave = 40 * std::sin(u * 9 + v * 4) * std::cos(v * 7 - u * 3);
            const double base[3] = {60 + 150 * u + wave, 40 + 170 * v - wave / 2, 200 - 120 * u * v + wave / 3};
            for (int c = 0; c < components; ++c) {
                // Grey takes the mean of the three bases. Each byte draws its own noise, and the
                // sum is clamped and rounded, so -5 becomes 0 and 260.4 becomes 255.
                const double value = (components == 1 ? (base[0] + base[1] + base[2]) / 3 : base[c]) + noise();
                *out++ = std::uint8_t(std::lround(std::clamp(value, 0.0, 255.0)));
            }
        }
    }
    return raster;
}

Raster layerLike(int width, int height, int kept, unsigned seed)
{
    Raster raster = photoLike(width, height, 3, seed);
    for (int y = 0; y < height; ++y) {
        // Only rows with y % 10 == kept keep the photograph; kept = 3 keeps rows 3, 13, 23 and so
        // on. A kept value outside 0..9 leaves every row white.
        if (y % 10 != kept)
            std::fill_n(raster.row(y), std::size_t(width) * 3, std::uint8_t(255));
    }
    return raster;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "imaging-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why pattern is used as the path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    // One read of the whole file: a byte at a time takes minutes in the sanitizer build.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // The stream was opened at its end, so tellg gives the file size.
    std::vector<std::uint8_t> bytes(std::size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open leaves the stream bad, so that failure is also reported here, after the write.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void writePnm(const std::filesystem::path& path, const Raster& raster)
{
    // P5 is used for one component and P6 otherwise. The maximum value is 255, so each sample is
    // one byte, and the raw pixels follow the header directly.
    const std::string header = std::string(raster.components == 1 ? "P5" : "P6") + "\n" +
                               std::to_string(raster.width) + " " + std::to_string(raster.height) + "\n255\n";
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), raster.pixels.begin(), raster.pixels.end());
    writeBytes(path, bytes);
}

Raster readPnm(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> bytes = readBytes(path);
    std::size_t at = 0;
    // Skips whitespace, then collects bytes up to the next whitespace; it returns an empty string
    // at the end of the data.
    auto token = [&] {
        while (at < bytes.size() && std::isspace(bytes[at]))
            ++at;
        std::string text;
        while (at < bytes.size() && !std::isspace(bytes[at]))
            text += char(bytes[at++]);
        return text;
    };
    const std::string magic = token();
    if (magic != "P5" && magic != "P6")
        throw std::runtime_error(path.string() + " is not binary PPM/PGM");
    Raster raster;
    raster.components = magic == "P5" ? 1 : 3;
    // stoi throws std::invalid_argument when the token is empty or not a number.
    raster.width = std::stoi(token());
    raster.height = std::stoi(token());
    if (token() != "255")
        throw std::runtime_error(path.string() + " is not 8-bit");
    // The token loop stops on this separator byte, so without this step the pixels would start one
    // byte early.
    ++at;  // the single blank after the maximum value
    const std::size_t size = std::size_t(raster.width) * raster.height * raster.components;
    // Compares the bytes left after the header with width x height x components.
    if (bytes.size() - at < size)
        throw std::runtime_error(path.string() + " is cut short");
    raster.pixels.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
    return raster;
}

void run(const std::string& command)
{
    // std::system returns a raw wait status, so any nonzero value is treated as failure.
    const int status = std::system(command.c_str());
    if (status != 0)
        throw std::runtime_error("command failed (status " + std::to_string(status) + "; are libjpeg-turbo-progs installed?): " + command);
}

std::vector<std::uint8_t> cjpeg(const TempDir& dir, const Raster& raster, const std::string& options)
{
    // The input and output file names are fixed, so each call overwrites the files of the previous
    // call in the same folder.
    const std::string input = dir.file(raster.components == 1 ? "cjpeg-in.pgm" : "cjpeg-in.ppm");
    const std::string output = dir.file("cjpeg-out.jpg");
    writePnm(input, raster);
    run("cjpeg " + options + " -outfile '" + output + "' '" + input + "'");
    return readBytes(output);
}

Raster djpeg(const TempDir& dir, const std::vector<std::uint8_t>& jpeg, const std::string& options)
{
    const std::string input = dir.file("djpeg-in.jpg");
    const std::string output = dir.file("djpeg-out.pnm");
    writeBytes(input, jpeg);
    run("djpeg " + options + " -outfile '" + output + "' '" + input + "'");
    return readPnm(output);
}

void expectSamePixels(const Raster& ours, const Raster& theirs)
{
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    ASSERT_EQ(ours.components, theirs.components);
    for (int y = 0; y < ours.height; ++y) {
        // Reading theirs.row(y) is only reached when the ASSERT_EQ checks above passed, because a
        // failed assertion returns from the function.
        if (!std::equal(ours.row(y), ours.row(y) + std::size_t(ours.width) * ours.components, theirs.row(y))) {
            // Stops at the first mismatch, so one bad picture gives one line of failure.
            ADD_FAILURE() << "first differing row " << y;
            return;
        }
    }
}

}  // namespace oracle
