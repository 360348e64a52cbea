#pragma once

#include <base/Errors.h>
#include <imaging/TBitmap.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace browser {
class PrefetchCache;
}
class QPainter;
class QRect;

/// "Unknown picture file extension (.%s)"
class EInvalidGraphic : public Exception {
public:
    explicit EInvalidGraphic(const std::string& message) : Exception(message) {}
    const char* className() const noexcept override { return "EInvalidGraphic"; }
};

/// One picture kind (JPEG, bitmap, icon, metafile) as loaded from a file.
class TGraphic {
public:
    virtual ~TGraphic() = default;
    virtual void LoadFromFile(const std::string& path) = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    /// Draws into target; may throw (a JPEG decodes here the first time).
    virtual void Draw(QPainter& painter, const QRect& target) = 0;
};

/// Holds one graphic or none; `Changed` is told whenever it is replaced.
class TPicture {
public:
    /// Picks the kind by the extension after the last "." (the search stops at "\" and ":"),
    /// loads it, and only then replaces the current graphic.
    void LoadFromFile(const std::string& path);
    /// Takes its own copy of the bitmap's pixels.
    void Assign(const TBitmap& bitmap);
    TGraphic* Graphic() const { return m_graphic.get(); }

    /// Decodes the JPEG files among `paths` (of `folder`, the most wanted first) in the
    /// background, for later loads to find them decoded; see browser::PrefetchCache.
    void Prefetch(const std::string& folder, const std::vector<std::string>& paths);
    /// The cache Prefetch() fills; null before the first Prefetch().
    browser::PrefetchCache* Prefetched() const { return m_prefetch.get(); }

    std::function<void()> Changed;

private:
    std::shared_ptr<browser::PrefetchCache> m_prefetch;  // graphics hold it too
    std::unique_ptr<TGraphic> m_graphic;
};
