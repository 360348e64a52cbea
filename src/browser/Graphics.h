#pragma once

#include "Picture.h"
#include "PrefetchCache.h"
#include "QtImage.h"

#include <metafile/Metafile.h>
#include <imaging/TBitmap.h>
#include <imaging/TJPEGImage.h>

#include <QImage>

#include <optional>
#include <span>
#include <vector>

/// The picture kinds the preview loads by file extension.
namespace browser {

/// The output a preview's JPEG decodes to: 24-bit on screens of more than 8 bits per pixel,
/// else 8-bit with 236 colours.
TPixelFormat defaultJpegPixelFormat();

/// A JPEG file: the header is read at load, the pixels on the first Draw and then held. With a
/// prefetch cache, the first Draw takes the picture the cache decoded from the same bytes
/// instead, and a picture decoded in full goes back to the cache when the graphic goes.
class JpegGraphic : public TGraphic {
public:
    explicit JpegGraphic(std::shared_ptr<PrefetchCache> cache = nullptr);
    ~JpegGraphic() override;
    void LoadFromFile(const std::string& path) override;
    int Width() const override;
    int Height() const override;
    /// The first Draw decodes; its error is thrown once, later draws show what was decoded
    /// before the fault. A plain baseline photograph's first Draw decodes only the pixels the
    /// target shows (see jpeg::decodeSampled); the whole picture waits until something needs it.
    void Draw(QPainter& painter, const QRect& target) override;
    TJPEGImage& Image() { return m_jpeg; }
    /// The whole picture decoded; null before it.
    const QImage* Decoded() const { return m_image ? &*m_image : nullptr; }
    /// Whether the first Draw is done.
    bool Painted() const { return m_drawn; }
    /// The whole picture, decoding it now when the first Draw decoded only what it showed; null
    /// before the first Draw.
    QImage FullSize();

private:
    std::shared_ptr<PrefetchCache> m_cache;  // outlives the claim
    std::shared_ptr<PrefetchCache::Claim> m_claim;
    std::string m_path;
    TJPEGImage m_jpeg;
    std::optional<QImage> m_image;
    std::optional<TBitmap> m_prefetched;  // the cache's picture shown, when it was
    bool m_decodedClean = false;  // the first Draw decoded it all without a fault
    bool m_drawn = false;
    QImage m_sampled;  // what the first Draw showed, when it decoded no more
    ScaledCache m_scaled;
};

/// A bitmap: decoded from a .bmp file, or a copy of a bitmap handed over.
class BitmapGraphic : public TGraphic {
public:
    BitmapGraphic() = default;
    explicit BitmapGraphic(const TBitmap& bitmap);
    /// "Cannot open file %s", "Stream read error", "Bitmap image is not valid", or "Out of memory"
    /// for a picture larger than the preview may hold.
    void LoadFromFile(const std::string& path) override;
    int Width() const override { return m_bitmap.Width(); }
    int Height() const override { return m_bitmap.Height(); }
    void Draw(QPainter& painter, const QRect& target) override;
    const TBitmap& Bitmap() const { return m_bitmap; }
    /// The same pixels as a QImage, sharing them.
    const QImage& Image() const { return m_image; }

private:
    TBitmap m_bitmap;
    QImage m_image;
    ScaledCache m_scaled;
};

/// An icon file; of several images the one Windows shows for a standard icon is kept
/// (see pickIconImage). Drawn with its transparency.
class IconGraphic : public TGraphic {
public:
    /// "Cannot open file %s", "Stream read error", "Icon image is not valid", or "Out of memory".
    void LoadFromFile(const std::string& path) override;
    int Width() const override { return m_image.width(); }
    int Height() const override { return m_image.height(); }
    void Draw(QPainter& painter, const QRect& target) override;
    const QImage& Image() const { return m_image; }

private:
    QImage m_image;
    ScaledCache m_scaled;
};

/// One image of an icon file's directory.
struct IconEntry {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    bool complete = true;  // its data lies within the file, as long as its own header needs
    qsizetype offset = 0;  // of its data in the file
    qsizetype size = 0;
};
/// The image Windows shows for a standard icon: the size nearest 32 x 32 (the standard icon
/// size), a larger one before a smaller one as far off, then the most colours, then the first.
///   {16x16 32-bit, 32x32 8-bit, 32x32 32-bit, 48x48 32-bit} => 2
///   {16x16, 48x48}                                        => 1
int pickIconImage(const std::vector<IconEntry>& entries);
/// One image of an icon file, in ARGB32: a PNG file, or a bitmap whose header's height counts its
/// colour rows and then its AND mask rows. Where the mask is set the pixel is transparent, except
/// in 32-bit images, whose pixels carry their own alpha. Null when it does not decode;
/// EOutOfMemory when it is too large to hold.
QImage decodeIconImage(std::span<const std::uint8_t> data);
/// The directory of an icon file; nullopt when it is no icon directory.
/// Never reads outside `bytes`.
std::optional<std::vector<IconEntry>> readIconDirectory(const QByteArray& bytes);

/// A Windows metafile or an enhanced metafile, parsed at load and played at each Draw.
class MetafileGraphic : public TGraphic {
public:
    explicit MetafileGraphic(metafile::Metafile::Kind kind) : m_kind(kind) {}
    void LoadFromFile(const std::string& path) override;
    int Width() const override;
    int Height() const override;
    void Draw(QPainter& painter, const QRect& target) override;

private:
    metafile::Metafile::Kind m_kind;
    std::optional<metafile::Metafile> m_metafile;
};

}  // namespace browser
