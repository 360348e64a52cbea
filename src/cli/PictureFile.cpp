/*
 * Encodes a TBitmap as PNG or binary PPM bytes in memory. Both encoders fetch every row through
 * rgbRow, which turns each pixel into three bytes. The PNG path writes the signature, an IHDR
 * chunk, IDAT chunks as zlib output arrives, and IEND. Each chunk is framed by putChunk with a
 * big-endian length and a CRC.
 */
#include "PictureFile.h"

#include <base/Errors.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <string_view>

namespace cli {

namespace {

// A pf24bit row is copied as stored. Any other pixel format is read as one palette index per byte,
// and an index past the palette's end comes out black.
void rgbRow(const TBitmap& picture, int y, std::uint8_t* out)
{
    const std::uint8_t* row = picture.ScanLine(y);
    if (picture.PixelFormat() == TPixelFormat::pf24bit) {
        std::memcpy(out, row, std::size_t(picture.Width()) * 3);
        return;
    }
    const std::vector<TColor>& palette = picture.Palette();
    for (int x = 0; x < picture.Width(); ++x) {
        const TColor c = row[x] < palette.size() ? palette[row[x]] : clBlack;
        *out++ = redOf(c);
        *out++ = greenOf(c);
        *out++ = blueOf(c);
    }
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// The CRC covers the chunk type and data but not the length; `start` marks the type's first byte.
void putChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data, std::size_t size)
{
    putBigEndian(out, std::uint32_t(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data, data + size);
    putBigEndian(out, std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

std::vector<std::uint8_t> encodePng(const TBitmap& picture)
{
    const std::size_t rowBytes = std::size_t(picture.Width()) * 3;
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    putBigEndian(header, std::uint32_t(picture.Width()));
    putBigEndian(header, std::uint32_t(picture.Height()));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter set, no interlace
    putChunk(out, "IHDR", header.data(), header.size());

    z_stream stream{};
    if (deflateInit(&stream, 6) != Z_OK)
        throw EOutOfMemory();
    // Every PNG scanline starts with a filter-type byte, so a row buffer holds width × 3 + 1
    // bytes.
    std::vector<std::uint8_t> row(rowBytes + 1);
    std::vector<std::uint8_t> compressed(1 << 16);
    // Runs deflate into a 64 KiB buffer and writes each non-empty output as its own IDAT chunk. It
    // loops while deflate filled the buffer, because more output may be waiting, so with Z_FINISH
    // it runs until the stream is complete. On Z_STREAM_ERROR the stream is ended before throwing
    // so zlib's memory is released.
    const auto drain = [&](int flush) {
        do {
            stream.next_out = compressed.data();
            stream.avail_out = uInt(compressed.size());
            const int result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) {
                deflateEnd(&stream);
                throw EOutOfMemory();
            }
            const std::size_t produced = compressed.size() - stream.avail_out;
            if (produced > 0)
                putChunk(out, "IDAT", compressed.data(), produced);
        } while (stream.avail_out == 0);
    };
    // The row buffer is reused for every row. drain loops until deflate leaves room in the output,
    // by which point it has taken all of the row's input.
    for (int y = 0; y < picture.Height(); ++y) {
        row[0] = 0;  // no filter on the row
        rgbRow(picture, y, row.data() + 1);
        stream.next_in = row.data();
        stream.avail_in = uInt(row.size());
        drain(Z_NO_FLUSH);
    }
    stream.next_in = nullptr;
    stream.avail_in = 0;
    drain(Z_FINISH);
    deflateEnd(&stream);
    putChunk(out, "IEND", nullptr, 0);
    return out;
}

// P6 layout: a text header with width, height and maximum value 255, then raw rows from the top,
// with no padding between them.
std::vector<std::uint8_t> encodePpm(const TBitmap& picture)
{
    const std::string header =
        "P6\n" + std::to_string(picture.Width()) + " " + std::to_string(picture.Height()) + "\n255\n";
    const std::size_t rowBytes = std::size_t(picture.Width()) * 3;
    std::vector<std::uint8_t> out(header.begin(), header.end());
    out.resize(header.size() + rowBytes * std::size_t(picture.Height()));
    for (int y = 0; y < picture.Height(); ++y)
        rgbRow(picture, y, out.data() + header.size() + rowBytes * std::size_t(y));
    return out;
}

}  // namespace

std::vector<std::uint8_t> encodePicture(const TBitmap& picture, ImageFormat format)
{
    return format == ImageFormat::Ppm ? encodePpm(picture) : encodePng(picture);
}

}  // namespace cli
