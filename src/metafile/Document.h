#pragma once

#include "Metafile.h"

#include <dib/Dib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <QRectF>
#include <QSize>

namespace metafile {

using imaging::Alpha;
using imaging::BitmapBudget;
using imaging::ColorUsage;
using imaging::decodeDib;
using imaging::decodePackedDib;
using imaging::Dib;

class Player;

/// One record as the file framed it: its type and the bytes after the type and length fields.
struct Record {
    std::uint32_t type = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::int32_t bitmap = -1;  // index into Document::bitmaps, decoded at load
};

/// A parsed metafile: its own copy of the bytes, the records found in them and the decoded
/// bitmaps. Records whose fields are short are skipped when played.
struct Document {
    Metafile::Kind kind = Metafile::Kind::Wmf;
    std::vector<std::uint8_t> bytes;
    std::vector<Record> records;
    std::vector<Dib> bitmaps;
    QSize size;
    /// Windows metafiles: the logical rectangle that fills the target until the records set a window.
    QRectF frame;
    /// Enhanced metafiles: the picture frame in reference-device pixels, and that device's resolution.
    QRectF deviceFrame;
    QSizeF pixelsPerMm;

    std::span<const std::uint8_t> params(const Record& r) const { return {bytes.data() + r.offset, r.length}; }
    const Dib* bitmap(const Record& r) const
    {
        return r.bitmap >= 0 && std::size_t(r.bitmap) < bitmaps.size() ? &bitmaps[std::size_t(r.bitmap)] : nullptr;
    }
    /// Keeps the record's decoded bitmap; one that did not decode leaves the record without.
    void keepBitmap(Record& r, Dib dib)
    {
        if (dib.image.isNull())
            return;
        r.bitmap = std::int32_t(bitmaps.size());
        bitmaps.push_back(std::move(dib));
    }
    /// The size from one at 96 dpi: rounded, at least a pixel a side, and refused (EInvalidMetafile)
    /// beyond kMaxPictureSide.
    void setSize(QSizeF at96Dpi);
};

// Records beyond this count are dropped; playback could not draw them within its budget anyway.
constexpr std::size_t kMaxRecords = 4'000'000;
// All bitmaps of one metafile together, decoded.
constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t(256) << 20;
// Larger pictures are refused: the sides in pixels at 96 dpi.
constexpr double kMaxPictureSide = 32767;

inline void Document::setSize(QSizeF at96Dpi)
{
    if (at96Dpi.width() > kMaxPictureSide || at96Dpi.height() > kMaxPictureSide)
        throw EInvalidMetafile("Metafile is too large");
    if (!at96Dpi.isEmpty())
        size = QSize(std::max(1, int(std::lround(at96Dpi.width()))), std::max(1, int(std::lround(at96Dpi.height()))));
}

Document loadWmf(std::span<const std::uint8_t> bytes);
void playWmf(const Document& document, Player& player);

Document loadEmf(std::span<const std::uint8_t> bytes);
void playEmf(const Document& document, Player& player);

}  // namespace metafile
