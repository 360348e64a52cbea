#pragma once

// Planes of each kind of content, fed to a plane encoder, and the coefficients libjpeg reads
// back from a file: shared by the tests of the scan writer's pieces and of the layer encoder.

#include <jpeg/ForwardDct.h>

#include <array>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <random>
#include <vector>

#include <jpeglib.h>

namespace scan_test {

using Plane = std::vector<std::vector<std::uint8_t>>;

enum class Content { White, Noise, Extremes, LayerRows, WhiteSpans };

// Plane samples of each kind; `white` is the component's white (255 luma, 128 chroma).
inline std::uint8_t sampleOf(Content content, int y, int x, std::uint8_t white, std::mt19937& random)
{
    const std::uint8_t noise = std::uint8_t(random());
    switch (content) {
    case Content::White: return white;
    case Content::Noise: return noise;
    case Content::Extremes: return (x + y) % 2 ? 255 : 0;
    case Content::LayerRows: return y % 5 == 2 ? noise : white;
    case Content::WhiteSpans: return y % 3 == 0 && (x / 8) % 3 != 0 ? noise : white;
    }
    return white;
}

struct Planes {
    Plane luma, cb, cr;
};

inline Planes makePlanes(int lumaWidth, int chromaWidth, int rows, Content content, unsigned seed)
{
    std::mt19937 random(seed);
    Planes planes;
    const auto fill = [&](Plane& plane, int width, int height, std::uint8_t white) {
        plane.assign(std::size_t(height), std::vector<std::uint8_t>(std::size_t(width)));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                plane[std::size_t(y)][std::size_t(x)] = sampleOf(content, y, x, white, random);
        }
    };
    fill(planes.luma, lumaWidth, rows, 255);
    fill(planes.cb, chromaWidth, rows / 2, 128);
    fill(planes.cr, chromaWidth, rows / 2, 128);
    return planes;
}

// Feeds the planes 16 rows at a time, taking the bytes as they come every other group.
template <typename Encoder>
std::vector<std::uint8_t> encode(Encoder& encoder, const Planes& planes)
{
    std::vector<std::uint8_t> file;
    const int rows = int(planes.luma.size());
    for (int top = 0; top < rows; top += 16) {
        std::array<const std::uint8_t*, 16> y;
        std::array<const std::uint8_t*, 8> u, v;
        for (int i = 0; i < 16; ++i)
            y[std::size_t(i)] = planes.luma[std::size_t(top + i)].data();
        for (int i = 0; i < 8; ++i) {
            u[std::size_t(i)] = planes.cb[std::size_t(top / 2 + i)].data();
            v[std::size_t(i)] = planes.cr[std::size_t(top / 2 + i)].data();
        }
        encoder.writePlanes({y.data(), u.data(), v.data()});
        if (top / 16 % 2 == 1) {
            const std::vector<std::uint8_t> bytes = encoder.takeBytes();
            file.insert(file.end(), bytes.begin(), bytes.end());
        }
    }
    const std::vector<std::uint8_t> rest = encoder.finish();
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

inline const char* nameOf(Content content)
{
    switch (content) {
    case Content::White: return "white";
    case Content::Noise: return "noise";
    case Content::Extremes: return "extremes";
    case Content::LayerRows: return "layer rows";
    case Content::WhiteSpans: return "white spans";
    }
    return "?";
}

// The library's quantised coefficients of every block, read back from its file.
inline std::vector<std::vector<jpeg::DctBlock>> libraryCoefficients(const std::vector<std::uint8_t>& file)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    std::vector<std::vector<jpeg::DctBlock>> components(3);
    if (cinfo.num_components != 3)
        return components;
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        for (JDIMENSION row = 0; row < info.height_in_blocks; ++row) {
            JBLOCKARRAY blocks = cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], row, 1, FALSE);
            for (JDIMENSION column = 0; column < info.width_in_blocks; ++column) {
                jpeg::DctBlock block;
                for (int i = 0; i < 64; ++i)
                    block[std::size_t(i)] = blocks[0][column][i];
                components[std::size_t(c)].push_back(block);
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return components;
}

// What the writer would send of a block: its DC, and each AC coefficient not zero in coding
// order with its size and value bits.
inline std::vector<std::uint32_t> sent(const jpeg::CodedBlock& block)
{
    std::vector<std::uint32_t> codes{std::uint32_t(block.dc)};
    for (int k = 1; k < 64; ++k) {
        if (block.nonzero >> k & 1)
            codes.push_back(std::uint32_t(k) << 24 | block.ac[jpeg::kColumnOrder[std::size_t(k)]]);
    }
    return codes;
}

}  // namespace scan_test
