#include "Metafile.h"

#include <platform/fs/Errors.h>

#include <QPainter>

// Placeholder until the player lands: every metafile is refused with a clear message.
namespace metafile {

struct Metafile::Data {
};

Metafile::Metafile(std::unique_ptr<Data> data) : m_data(std::move(data)) {}
Metafile::Metafile(Metafile&&) noexcept = default;
Metafile& Metafile::operator=(Metafile&&) noexcept = default;
Metafile::~Metafile() = default;

Metafile Metafile::load(std::span<const std::uint8_t>, Kind)
{
    throw Exception("Metafiles are not supported yet");
}

QSize Metafile::size() const { return {}; }
void Metafile::draw(QPainter&, const QRectF&) const {}

}  // namespace metafile
