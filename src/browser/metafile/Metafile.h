#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <QRectF>
#include <QSize>

class QPainter;

/// Windows metafiles (.wmf, with or without the placeable header) and enhanced metafiles (.emf),
/// parsed once and played back through QPainter.
namespace metafile {

class Metafile {
public:
    enum class Kind { Wmf, Emf };

    /// Parses the records. Throws an Exception with a clear message for a damaged file; never reads
    /// outside `bytes`.
    static Metafile load(std::span<const std::uint8_t> bytes, Kind kind);

    /// The picture's size in pixels at 96 pixels per inch.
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
