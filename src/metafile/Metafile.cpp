/*
 * Wraps one parsed picture behind a heap-held Data so a Metafile can be moved cheaply and a
 * moved-from one has no data. load checks the byte count, hands the bytes to the WMF or EMF parser
 * and stores the resulting Document. draw builds a Player set up for that kind and plays the
 * records into the painter. size and draw treat missing data as an empty picture.
 */
#include "Metafile.h"

#include "Document.h"
#include "Player.h"

#include <limits>

#include <QPainter>

namespace metafile {

struct Metafile::Data {
    Document document;
};

Metafile::Metafile(std::unique_ptr<Data> data) : m_data(std::move(data)) {}
Metafile::Metafile(Metafile&&) noexcept = default;
Metafile& Metafile::operator=(Metafile&&) noexcept = default;
Metafile::~Metafile() = default;

Metafile Metafile::load(std::span<const std::uint8_t> bytes, Kind kind)
{
    // Records keep 32-bit offsets into the bytes.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        throw EInvalidMetafile("Metafile is too large");
    auto data = std::make_unique<Data>();
    data->document = kind == Kind::Wmf ? loadWmf(bytes) : loadEmf(bytes);
    return Metafile(std::move(data));
}

QSize Metafile::size() const { return m_data ? m_data->document.size : QSize(); }

void Metafile::draw(QPainter& painter, const QRectF& target) const
{
    if (!m_data || !target.isValid() || !painter.isActive())
        return;
    const Document& doc = m_data->document;
    try {
        if (doc.kind == Kind::Wmf) {
            // A null frame would leave a zero window extent, which Player::transform divides by.
            if (doc.frame.isNull())
                return;
            Player player = Player::forWmf(&painter, target, doc.frame);
            playWmf(doc, player);
        } else {
            const QRectF frame = doc.deviceFrame;
            if (frame.width() <= 0 || frame.height() <= 0)
                return;
            // For example, a deviceFrame at (10,20) sized 200x100 drawn into a target at (0,0)
            // sized 400x400 gives sx 2 and sy 4, with offsets -20 and -80, so the frame's top-left
            // lands on the target's top-left.
            const double sx = target.width() / frame.width(), sy = target.height() / frame.height();
            const QTransform deviceToTarget(sx, 0, 0, sy, target.left() - frame.left() * sx,
                                            target.top() - frame.top() * sy);
            Player player = Player::forEmf(&painter, target, deviceToTarget, doc.pixelsPerMm);
            playEmf(doc, player);
        }
    } catch (...) {
        // Drawing never fails a paint: whatever was drawn before the fault stays.
    }
}

}  // namespace metafile
