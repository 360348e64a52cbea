#pragma once

#include <base/Color.h>
#include "HuffmanScan.h"

#include <base/Errors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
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

/// What a decode given up through Decoder::cancelWhen() raises; nobody is shown it.
class EJPEGCancelled : public Exception {
public:
    EJPEGCancelled() : Exception("JPEG decoding cancelled") {}
    const char* className() const noexcept override { return "EJPEGCancelled"; }
};

/// Streaming JPEG coding over memory buffers with libjpeg. libjpeg's longjmp never crosses a
/// C++ frame: every fatal error surfaces as EJPEG; warnings are ignored.
namespace jpeg {

struct Header {
    int width = 0;
    int height = 0;
    int components = 0;  // 1 grayscale, 3 colour, 4 CMYK/YCCK
    bool progressive = false;
    bool yCbCr = false;  // a 3-component file that libjpeg takes as YCbCr
    // Sampling factors of the first three components (1 or more each).
    std::array<int, 3> hSampling{};
    std::array<int, 3> vSampling{};
    bool grayscale() const { return components == 1; }
};

/// Where the component planes of one iMCU row lie for readPlanes(): the rows of component c are
/// planes[c][0 .. rowsOf(c) - 1], each planeWidth(c) samples wide.
using PlaneRows = std::array<std::uint8_t* const*, 3>;
using ConstPlaneRows = std::array<const std::uint8_t* const*, 3>;

/// The component planes of a YCbCr file as raw decoding gives them, an iMCU row per read.
struct PlaneLayout {
    struct Component {
        int planeWidth = 0;   // samples a plane row holds (its blocks x 8; the real ones come first)
        int rowsPerRead = 0;  // its vertical sampling x 8
        int width = 0;        // real samples across and down (the rest of a plane row is padding)
        int height = 0;
        int blocksWide = 0;   // blocks across and down the picture (an MCU may hold more, as padding)
        int blocksHigh = 0;
        // What its coefficients are multiplied by, in natural order, as the library's accurate
        // inverse DCT holds them.
        std::array<std::int16_t, 64> dctMultipliers{};
    };
    int rowsPerRead = 0;  // rows of image height one read covers (max vertical sampling x 8)
    std::array<Component, 3> components;
};

/// A scan HuffmanScan can read in the library's place: how it is laid out, and the file's
/// bytes from its first entropy-coded byte on.
struct OwnScan {
    ScanLayout layout;
    std::span<const std::uint8_t> data;
    // Of a decoder reading a ByteSource: the file goes on there, after `data`, from `moreAt`.
    ByteSource* more = nullptr;
    std::uint64_t moreAt = 0;
};

/// Decodes one JPEG, held in memory or read as it goes, a band of rows at a time, with the
/// program's settings: full size, block smoothing, accurate integer IDCT, fancy upsampling.
/// Colour files give RGB rows; grayscale files give palette rows quantised to 236 greys with
/// Floyd-Steinberg dithering; CMYK files are converted to RGB here.
class Decoder {
public:
    /// Reads the header: EJPEG on a fault (an empty buffer included).
    explicit Decoder(std::span<const std::uint8_t> data);
    /// The same over a file read as it is decoded, which must outlive the decoder. Its end comes
    /// as the end of a buffer does: with the rest of the picture filled in.
    explicit Decoder(ByteSource& source);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    const Header& header() const;

    /// From now on libjpeg looks at `cancelled` as it goes: before each row of the file it takes
    /// in (start() takes in every scan of a progressive file) and each band of rows it gives.
    /// Once set, the step under way and every later one throw EJPEGCancelled. The flag may be
    /// set from another thread and must outlive the decoder.
    void cancelWhen(const std::atomic<bool>& cancelled);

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

    /// Instead of start(): decompression that gives a YCbCr file's three component planes as
    /// libjpeg's inverse DCT leaves them, before upsampling and colour conversion. Only for
    /// header().yCbCr files. EOutOfMemory, EJPEG.
    void startPlanes();
    /// Where the planes' rows and blocks lie; complete after startPlanes().
    PlaneLayout planeLayout() const;
    /// Decodes the next iMCU row into the planes; false at the end. EJPEG.
    bool readPlanes(const PlaneRows& planes);

    /// After startPlanes() and before readPlanes(): the file's scan, when it is its only one, is
    /// Huffman coded and interleaves all three components; nullopt otherwise. A caller that
    /// decodes it with HuffmanScan leaves the library where it was, so readPlanes() can still
    /// take the file from its start.
    std::optional<OwnScan> ownScan() const;

    /// Instead of start(): every block of every component as libjpeg's own entropy decoder
    /// reads it (jpeg_read_coefficients), blocksWide x blocksHigh blocks of planeLayout() row by
    /// row for each component. EJPEG.
    std::vector<std::vector<CoefficientBlock>> readCoefficients();

private:
    void readHeader();
    void startDecompress(TPixelFormat requested, bool planes);

    struct State;
    std::unique_ptr<State> m_state;
};

/// What decoding a zero-byte file raises: EJPEG with libjpeg's JERR_INPUT_EMPTY.
[[noreturn]] void decodeEmpty();

/// What an encoder is fed: RGB rows, or the Y, Cb and Cr planes libjpeg would have made of
/// them (4:2:0, already colour converted and downsampled, edges padded as libjpeg pads them).
enum class EncoderInput { Rgb, Planes420 };

/// What libjpeg writes of a layer file before its entropy-coded data, and the tables it codes
/// that data with, for an encoder of our own that writes the rest.
struct EncoderPrelude {
    std::vector<std::uint8_t> header;  // from SOI up to and with the SOS segment
    // Quantisation tables 0 (luma) and 1 (chroma) in natural order.
    std::array<std::array<std::uint16_t, 64>, 2> quantTables{};
    // DC and AC tables 0 (luma) and 1 (chroma).
    std::array<HuffmanTable, 2> dcTables, acTables;
    // The library was set up as the other encoder expects: integer DCT, 8-bit 4:2:0 with
    // tables 0, 1, 1, one sequential Huffman scan without optimised tables or restarts.
    bool plain = false;
};

/// Encodes RGB rows as a baseline JFIF file with the layer file settings: jpeg_set_defaults,
/// quality 90 forced baseline, 4:2:0, standard Huffman tables, no extra markers.
class Encoder {
public:
    /// Rows of a 4:2:0 plane input: 16 Y rows, 8 Cb and 8 Cr rows per writePlanes() call.
    static constexpr int kPlaneRowsPerWrite = 16;

    Encoder(int width, int height, EncoderInput input = EncoderInput::Rgb);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    /// Rows of 3 * width bytes, top row first.
    void writeRows(const std::uint8_t* const* rows, int count);
    /// For EncoderInput::Planes420: the next 16 rows of the picture as 16 Y rows of
    /// lumaPlaneWidth() samples and 8 Cb and 8 Cr rows of chromaPlaneWidth() samples, padded
    /// right and below as libjpeg's own downsampler pads them. EJPEG.
    void writePlanes(const ConstPlaneRows& planes);
    int lumaPlaneWidth() const;
    int chromaPlaneWidth() const;
    /// The header and tables of a width x height layer file, as libjpeg writes them. EJPEG.
    static EncoderPrelude prelude(int width, int height);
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
