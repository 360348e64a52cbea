#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <QRectF>
#include <QSize>

#include <base/Errors.h>

class QPainter;

/// Windows metafiles (.wmf, with or without the placeable header) and enhanced metafiles (.emf),
/// parsed once and played back through QPainter.
namespace metafile {

/// A file that is not a metafile of the kind asked for, or whose picture is beyond any sane size:
///   "Metafile is not valid", "Metafile is too large"
class EInvalidMetafile : public Exception {
public:
    explicit EInvalidMetafile(const std::string& message) : Exception(message) {}
    const char* className() const noexcept override { return "EInvalidGraphic"; }
};

class Metafile {
public:
    enum class Kind { Wmf, Emf };

    /// Parses the records. Throws EInvalidMetafile for a bad header or an absurd picture size;
    /// never reads outside `bytes`. A record list damaged further on (a length past the end, a
    /// zero length) ends at the damage, and the records before it still play.
    static Metafile load(std::span<const std::uint8_t> bytes, Kind kind);

    /// The picture's size in pixels at 96 pixels per inch; empty for a picture that draws nothing.
    QSize size() const;

    /// Draws the picture scaled into `target`. Never throws; a record it cannot play is skipped.
    void draw(QPainter& painter, const QRectF& target) const;

    Metafile(Metafile&&) noexcept;
    Metafile& operator=(Metafile&&) noexcept;
    ~Metafile();

private:
    struct Data;
    explicit Metafile(std::unique_ptr<Data> data);
    std::unique_ptr<Data> m_data;
};

}  // namespace metafile
