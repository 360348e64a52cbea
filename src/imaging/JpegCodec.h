#pragma once

#include "Color.h"

#include <platform/fs/Errors.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

/// "JPEG error #%d" with libjpeg's message code (the installed library's JERR_* values).
class EJPEG : public Exception {
public:
    explicit EJPEG(int code) : Exception("JPEG error #" + std::to_string(code)), m_code(code) {}
    int code() const noexcept { return m_code; }
    const char* className() const noexcept override { return "EJPEG"; }

private:
    int m_code;
};

/// Streaming JPEG coding over memory buffers with libjpeg. libjpeg's longjmp never crosses a
/// C++ frame: every fatal error surfaces as EJPEG; warnings are ignored.
namespace jpeg {

struct Header {
    int width = 0;
    int height = 0;
    int components = 0;  // 1 grayscale, 3 colour, 4 CMYK/YCCK
    bool progressive = false;
    bool grayscale() const { return components == 1; }
};

/// Decodes one JPEG held in memory, a band of rows at a time, with the program's settings:
/// full size, block smoothing, accurate integer IDCT, fancy upsampling. Colour files give RGB
/// rows; grayscale files give palette rows quantised to 236 greys with Floyd-Steinberg
/// dithering; CMYK files are converted to RGB here.
class Decoder {
public:
    /// Reads the header: EJPEG on a fault (an empty buffer included).
    explicit Decoder(std::span<const std::uint8_t> data);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    const Header& header() const;

    /// Starts decompression. pf8bit asks colour files for 236 quantised colours as well.
    /// EOutOfMemory when the picture is larger than the machine can hold; EJPEG.
    void start(TPixelFormat requested = TPixelFormat::pf24bit);
    /// The format of the rows delivered: pf24bit (RGB triples) or pf8bit (palette indexes).
    TPixelFormat outputFormat() const;
    const std::vector<TColor>& palette() const;  // for pf8bit output
    int width() const;
    int height() const;

    /// Fills the next rows, up to `count`; returns how many were filled, 0 at the end. A file cut
    /// short yields rows the library fills in. EJPEG on a fatal fault.
    int readRows(std::uint8_t* const* rows, int count);
    int nextRow() const;
    /// Ends decompression; a fault found only here (a stray marker) throws EJPEG.
    void finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// Encodes RGB rows as a baseline JFIF file with the layer file settings: jpeg_set_defaults,
/// quality 90 forced baseline, 4:2:0, standard Huffman tables, no extra markers.
class Encoder {
public:
    Encoder(int width, int height);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    /// Rows of 3 * width bytes, top row first.
    void writeRows(const std::uint8_t* const* rows, int count);
    /// The bytes produced since the last call (none may be ready yet), so that a caller can
    /// stream them to a file while encoding.
    std::vector<std::uint8_t> takeBytes();
    /// Finishes and hands over the rest of the file (all of it when takeBytes() was not used).
    std::vector<std::uint8_t> finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace jpeg
