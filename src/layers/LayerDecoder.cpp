#include "LayerDecoder.h"

#include "LayerSet.h"

#include <jpeg/PlaneDecode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace layers {

namespace {

/// The rows of `rows` that layer `layer` carries; null for the others.
std::vector<std::uint8_t*> carriedRows(int layer, const std::vector<std::uint8_t*>& rows)
{
    std::vector<std::uint8_t*> carried(rows.size(), nullptr);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        if (layerOfRow(int(y)) == layer)
            carried[y] = rows[y];
    }
    return carried;
}

jpeg::PlaneDecode carryRows(jpeg::Decoder& decoder, int layer, const std::vector<std::uint8_t*>& rows,
                            const std::function<bool()>& settled)
{
    return jpeg::decodeRowsByPlanes(decoder, carriedRows(layer, rows), settled);
}

// The small layer the check runs on: a layer as split writes them, of a picture with smooth
// parts, fine detail and hard edges, sized so that the last MCUs are cut by both edges.
std::vector<std::uint8_t> checkLayer(int width, int height, int layer)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3, 255);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels.data() + std::size_t(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            if (layerOfRow(y) != layer)
                continue;
            const int grain = int(noise >> 27);
            row[3 * x] = std::uint8_t(std::clamp(x * 3 + grain, 0, 255));
            row[3 * x + 1] = std::uint8_t(x < width / 2 ? 20 + grain : 230 - grain);
            row[3 * x + 2] = std::uint8_t(std::clamp(255 - y * 4 + (x % 7) * 9, 0, 255));
        }
    }
    jpeg::Encoder encoder(width, height);
    std::vector<const std::uint8_t*> rows;
    for (int y = 0; y < height; ++y)
        rows.push_back(pixels.data() + std::size_t(y) * width * 3);
    encoder.writeRows(rows.data(), height);
    return encoder.finish();
}

bool sameRows(const std::vector<std::uint8_t>& file)
{
    jpeg::Decoder library(file);
    library.start(TPixelFormat::pf24bit);
    const int width = library.width();
    const int height = library.height();
    const std::size_t rowBytes = std::size_t(width) * 3;
    std::vector<std::uint8_t> expected(rowBytes * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = expected.data() + rowBytes * std::size_t(y);
        if (library.readRows(&row, 1) != 1)
            return false;
    }
    for (int layer = 0; layer < kLayerCount; ++layer) {
        jpeg::Decoder own(file);
        if (!jpeg::decodesByPlanes(own.header(), width))
            return false;
        std::vector<std::uint8_t> got(expected.size());
        std::vector<std::uint8_t*> rows;
        for (int y = 0; y < height; ++y)
            rows.push_back(got.data() + rowBytes * std::size_t(y));
        if (carryRows(own, layer, rows, [] { return false; }) != jpeg::PlaneDecode::Own)
            return false;
        for (int y = layer; y < height; y += kLayerCount) {
            if (!std::equal(rows[std::size_t(y)], rows[std::size_t(y)] + rowBytes, expected.data() + rowBytes * std::size_t(y)))
                return false;
        }
    }
    return true;
}

}  // namespace

bool plainLibjpegForced()
{
    const char* value = std::getenv(kPlainLibjpegVariable);
    return value && *value && std::strcmp(value, "0") != 0;
}

bool ownDecodingAgreesWithLibjpeg()
{
    // Both edge cases of the layout: 4:2:0 cut by both edges, and a layer that is not row 0's.
    try {
        const std::vector<std::uint8_t> file = checkLayer(75, 53, 3);
        return jpeg::ownScanAgreesWithLibjpeg(file) && sameRows(file);
    } catch (const Exception&) {
        // A library that fails on a layer it wrote itself is not one to second-guess.
        return false;
    }
}

bool ownDecodingEnabled()
{
    if (plainLibjpegForced())
        return false;
    static const bool agrees = [] {
        const bool same = ownDecodingAgreesWithLibjpeg();
        if (!same)
            std::fprintf(stderr,
                         "interlayer: the installed libjpeg-turbo decodes a test layer differently from this "
                         "program's own decoder; merging with libjpeg alone for the rest of this run\n");
        return same;
    }();
    return agrees;
}

bool decodeCarriedRows(jpeg::Decoder& decoder, int layer, const std::vector<std::uint8_t*>& rows,
                       const std::function<bool()>& settled)
{
    return carryRows(decoder, layer, rows, settled) != jpeg::PlaneDecode::Stopped;
}

}  // namespace layers
