#include "LayerEncoder.h"

#include "LayerDecoder.h"
#include "LayerSet.h"

#include <base/Errors.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace layers {

LayerEncoder::LayerEncoder(int layer, int width, int height)
    : m_layer(layer), m_height(height)
{
    if (ownEncodingEnabled()) {
        m_own.emplace(width, height);
    } else {
        m_library = std::make_unique<jpeg::Encoder>(width, height, jpeg::EncoderInput::Rgb);
        m_whiteRow.assign(std::size_t(width) * 3, 255);
    }
}

LayerEncoder::~LayerEncoder() = default;

void LayerEncoder::write(int first, int count, const std::uint8_t* pixels, std::size_t rowBytes)
{
    if (first % kRows != 0 || (count % kRows != 0 && first + count < m_height))
        throw std::logic_error("layer rows must come in whole 16-row groups");
    std::array<const std::uint8_t*, kRows> rows;
    for (int top = first; top < first + count && top < m_height; top += kRows) {
        const int group = std::min(kRows, m_height - top);
        for (int i = 0; i < group; ++i) {
            const int y = top + i;
            const bool carried = layerOfRow(y) == m_layer;
            const std::uint8_t* row = pixels + std::size_t(y - first) * rowBytes;
            rows[std::size_t(i)] = carried ? row : m_library ? m_whiteRow.data() : nullptr;
        }
        if (m_library)
            m_library->writeRows(rows.data(), group);
        else
            m_own->write(top, {rows.data(), std::size_t(group)});
    }
}

std::vector<std::uint8_t> LayerEncoder::takeBytes() { return m_library ? m_library->takeBytes() : m_own->takeBytes(); }

std::vector<std::uint8_t> LayerEncoder::finish() { return m_library ? m_library->finish() : m_own->finish(); }

namespace {

// The self-check's outcome, worked out at its first use, and the tests' seam.
std::mutex g_checkMutex;
std::optional<bool> g_ownAgrees;
std::function<void(std::vector<std::uint8_t>&)> g_alterLibrarySample;

// A sample photograph: grey ramps, saturated and pale colours, noise and the extremes, in
// bands across that change every few rows, so that carried rows of every kind meet white ones.
std::vector<std::uint8_t> samplePhotograph(int width, int height)
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 3);
    std::uint32_t random = 2024;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            random = random * 1103515245u + 12345u;
            const std::uint8_t noise = std::uint8_t(random >> 16);
            std::uint8_t* p = pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
            const std::uint8_t ramp = std::uint8_t((x * 7 + y * 3) % 256);
            switch ((x / 24 + y / 5) % 6) {
            case 0: p[0] = p[1] = p[2] = ramp; break;                                       // grey
            case 1: p[0] = 255, p[1] = std::uint8_t(ramp / 4), p[2] = std::uint8_t(255 - ramp); break;  // colour
            case 2: p[0] = p[1] = p[2] = noise; break;                                       // grey noise
            case 3: p[0] = noise, p[1] = std::uint8_t(noise * 3), p[2] = std::uint8_t(noise ^ 0x5A); break;
            case 4: p[0] = p[1] = p[2] = (x + y) % 2 ? 255 : 0; break;                       // extremes
            default: p[0] = 250, p[1] = std::uint8_t(240 + x % 16), p[2] = 255; break;       // near white
            }
        }
    }
    return pixels;
}

// One layer of the sample both ways: our rows, planes and scan coder (unchecked, or this would
// ask itself), and libjpeg from the whole layer picture's RGB rows.
bool sampleLayerAgrees(const std::vector<std::uint8_t>& photo, int width, int height, int layer)
{
    const std::size_t rowBytes = std::size_t(width) * 3;
    const std::vector<std::uint8_t> white(rowBytes, 255);
    LayerRowEncoder own(width, height);
    jpeg::Encoder library(width, height, jpeg::EncoderInput::Rgb);
    const std::size_t rows = std::size_t(height);
    std::vector<const std::uint8_t*> given(rows), whole(rows);
    for (int y = 0; y < height; ++y) {
        const bool carried = layerOfRow(y) == layer;
        given[std::size_t(y)] = carried ? photo.data() + rowBytes * std::size_t(y) : nullptr;
        whole[std::size_t(y)] = carried ? given[std::size_t(y)] : white.data();
    }
    std::vector<std::uint8_t> ours;
    for (int top = 0; top < height; top += LayerRowEncoder::kGroupRows) {
        const int count = std::min(LayerRowEncoder::kGroupRows, height - top);
        own.write(top, {given.data() + top, std::size_t(count)});
        const std::vector<std::uint8_t> bytes = own.takeBytes();
        ours.insert(ours.end(), bytes.begin(), bytes.end());
    }
    const std::vector<std::uint8_t> rest = own.finish();
    ours.insert(ours.end(), rest.begin(), rest.end());
    library.writeRows(whole.data(), height);
    std::vector<std::uint8_t> theirs = library.finish();
    if (g_alterLibrarySample)
        g_alterLibrarySample(theirs);
    return ours == theirs;
}

}  // namespace

bool ownEncodingAgreesWithLibjpeg()
{
    // 277 pixels: two whole chunks of eight MCUs and part of a third, with padding on the right
    // and dummy blocks; 53 rows: padding below, and the last row, carried by layer 2, pairs
    // with itself. Layer 2 carries upper rows of chroma pairs, layer 7 lower ones.
    constexpr int kWidth = 277, kHeight = 53;
    try {
        const std::vector<std::uint8_t> photo = samplePhotograph(kWidth, kHeight);
        return sampleLayerAgrees(photo, kWidth, kHeight, 2) && sampleLayerAgrees(photo, kWidth, kHeight, 7);
    } catch (const Exception&) {
        // A library that fails on a layer of its own is not one to second-guess.
        return false;
    }
}

bool ownEncodingEnabled()
{
    if (plainLibjpegForced())
        return false;
    const std::lock_guard lock(g_checkMutex);
    if (!g_ownAgrees) {
        g_ownAgrees = ownEncodingAgreesWithLibjpeg();
        if (!*g_ownAgrees)
            std::fprintf(stderr,
                         "interlayer: the installed libjpeg-turbo encodes a test layer differently from this "
                         "program's own encoder; splitting with libjpeg alone for the rest of this run\n");
    }
    return *g_ownAgrees;
}

EncodingCheckSeam::EncodingCheckSeam(std::function<void(std::vector<std::uint8_t>&)> alter)
{
    const std::lock_guard lock(g_checkMutex);
    g_alterLibrarySample = std::move(alter);
    g_ownAgrees.reset();
}

EncodingCheckSeam::~EncodingCheckSeam()
{
    const std::lock_guard lock(g_checkMutex);
    g_alterLibrarySample = nullptr;
    g_ownAgrees.reset();
}

}  // namespace layers
