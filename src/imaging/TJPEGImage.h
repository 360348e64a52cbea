#pragma once

#include <base/Color.h>
#include <jpeg/JpegCodec.h>
#include "TBitmap.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

/// The bytes of one JPEG file, the header facts read from them, and the decoded bitmap once
/// asked for. Decodes at most once: after a fault later requests get what was decoded before it.
class TJPEGImage {
public:
    /// The program's own images decode to 24-bit; the preview loader passes the screen's default.
    explicit TJPEGImage(TPixelFormat output = TPixelFormat::pf24bit);

    TPixelFormat PixelFormat() const { return m_output; }
    void SetPixelFormat(TPixelFormat output);

    /// Reads the whole file and parses the header at once (a zero-byte file parses nothing:
    /// its error comes at decoding). EFOpenError, EReadError, EJPEG.
    void LoadFromFile(const std::string& path);
    void LoadFromBytes(std::vector<std::uint8_t> bytes);

    /// Keeps a copy of the bitmap's picture as the source of the next save; drops the bytes.
    void Assign(const TBitmap& bitmap);
    /// Encodes the kept bitmap with the layer file settings into a new file that replaces any of
    /// that name only once it is complete. EFCreateError, EWriteError, EJPEG.
    /// The split encodes its layers row by row on its own (the same bytes); this stays as part of
    /// the component library's interface that this class stands in for.
    void SaveToFile(const std::string& path) const;
    std::vector<std::uint8_t> SaveToBytes() const;

    int Width() const;
    int Height() const;
    bool Grayscale() const;
    /// Part of the component library's interface that this class stands in for, like the other
    /// header facts; the program itself asks jpeg::Header.
    bool ProgressiveEncoding() const;
    bool Empty() const;
    std::span<const std::uint8_t> Bytes() const { return m_bytes; }

    /// The decoded picture, decoding it the first time. The first decoding error is thrown once;
    /// later calls return what was decoded before it without a new error.
    const TBitmap& Bitmap();

private:
    TPixelFormat m_output;
    std::vector<std::uint8_t> m_bytes;
    std::optional<jpeg::Header> m_header;
    std::optional<TBitmap> m_bitmap;  // set up before decoding starts
    std::optional<TBitmap> m_source;  // the bitmap taken for saving
};
