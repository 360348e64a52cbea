/*
 * Picks a picture kind from a path's case-folded extension and loads the file into a newly made
 * graphic. That graphic replaces the current one only once its load has succeeded, and Changed is
 * then told. Prefetch passes only the JPEG paths to a shared prefetch cache, created when first
 * needed. Each JPEG graphic made later receives that cache. Assign wraps a copy of a handed-over
 * bitmap.
 */
#include "Picture.h"

#include "Graphics.h"

#include <platform/fs/FileSystem.h>

#include <array>
#include <string_view>

namespace {

enum class Kind { Wmf, Emf, Icon, Bitmap, Jpeg };

struct FileFormat {
    std::string_view extension;
    std::string_view description;
    Kind kind;
};

// Searched from the last entry to the first; the first match wins.
constexpr std::array kFileFormats{
    FileFormat{"wmf", "Metafiles", Kind::Wmf},
    FileFormat{"emf", "Enhanced Metafiles", Kind::Emf},
    FileFormat{"ico", "Icons", Kind::Icon},
    FileFormat{"bmp", "Bitmaps", Kind::Bitmap},
    FileFormat{"jpeg", "JPEG Image File", Kind::Jpeg},
    FileFormat{"jpg", "JPEG Image File", Kind::Jpeg},
};

/// The text after the last "." of the last part of the path, without the dot.
///   e:\x\a.JPG => JPG      a.b\c => (none)      x:y => (none)      a. => (none)
std::string extensionOf(const std::string& path)
{
    // Searching for the dot together with the separators lets one scan tell whether the last dot
    // lies in the final part of the path.
    const auto last = path.find_last_of(".\\:/");
    if (last == std::string::npos || path[last] != '.')
        return {};
    return path.substr(last + 1);
}

// Only JPEG graphics receive the cache, which may be null before any prefetch.
std::unique_ptr<TGraphic> makeGraphic(Kind kind, const std::shared_ptr<browser::PrefetchCache>& cache)
{
    switch (kind) {
    case Kind::Wmf:
        return std::make_unique<browser::MetafileGraphic>(metafile::Metafile::Kind::Wmf);
    case Kind::Emf:
        return std::make_unique<browser::MetafileGraphic>(metafile::Metafile::Kind::Emf);
    case Kind::Icon:
        return std::make_unique<browser::IconGraphic>();
    case Kind::Bitmap:
        return std::make_unique<browser::BitmapGraphic>();
    case Kind::Jpeg:
        return std::make_unique<browser::JpegGraphic>(cache);
    }
    return nullptr;
}

const FileFormat* formatOf(const std::string& path)
{
    const std::string folded = fs::foldCase(extensionOf(path));
    for (auto format = kFileFormats.rbegin(); format != kFileFormats.rend(); ++format) {
        if (folded == format->extension)
            return &*format;
    }
    return nullptr;
}

}  // namespace

void TPicture::LoadFromFile(const std::string& path)
{
    // The extension keeps its original letter case for the error message.
    const std::string extension = extensionOf(path);
    if (const FileFormat* format = formatOf(path)) {
        std::unique_ptr<TGraphic> graphic = makeGraphic(format->kind, m_prefetch);
        // The graphic is loaded before it is stored, so a throwing load leaves the previous
        // graphic in place and Changed untold.
        graphic->LoadFromFile(path);
        m_graphic = std::move(graphic);
        if (Changed)
            Changed();
        return;
    }
    throw EInvalidGraphic("Unknown picture file extension (." + extension + ")");
}

void TPicture::Prefetch(const std::string& folder, const std::vector<std::string>& paths)
{
    std::vector<std::string> photographs;
    for (const std::string& path : paths) {
        const FileFormat* format = formatOf(path);
        if (format && format->kind == Kind::Jpeg)
            photographs.push_back(path);
    }
    // A cache is created only when there is a photograph to prefetch; an existing cache is still
    // given an empty list.
    if (!m_prefetch && photographs.empty())
        return;
    if (!m_prefetch)
        m_prefetch = std::make_shared<browser::PrefetchCache>();
    // This is the format a new JpegGraphic decodes to, and it is the format its claim on the cache
    // names.
    m_prefetch->prefetch(folder, photographs, browser::defaultJpegPixelFormat());
}

void TPicture::Assign(const TBitmap& bitmap)
{
    m_graphic = std::make_unique<browser::BitmapGraphic>(bitmap);
    if (Changed)
        Changed();
}
