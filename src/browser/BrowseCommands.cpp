#include "BrowseCommands.h"

#include <QScopeGuard>

namespace browser {
namespace {

/// Blanks and control characters (codes 32 and below) removed at both ends.
std::string trimmed(const std::string& text)
{
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    size_t first = 0;
    size_t last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

enum class Heading { Forward, Back };

/// The entry's full path, as FileList::fileName() gives the selected one's.
std::string pathOf(const FileList& list, int index)
{
    const std::string& folder = list.directory();
    const char end = folder.empty() ? '\\' : folder.back();
    return folder + (end == '\\' || end == '/' ? "" : "\\") + list.item(index);
}

/// The entries beside the selection, the one the user is heading for first.
std::vector<std::string> neighboursOf(const FileList& list, Heading heading)
{
    const int index = list.itemIndex();
    std::vector<std::string> paths;
    if (index < 0)
        return paths;
    const int ahead = heading == Heading::Forward ? index + 1 : index - 1;
    const int behind = heading == Heading::Forward ? index - 1 : index + 1;
    for (int at : {ahead, behind})
        if (at >= 0 && at < list.count())
            paths.push_back(pathOf(list, at));
    return paths;
}

void showSelected(FileList& list, TImage& preview, Heading heading = Heading::Forward)
{
    // After the load, failed or not, so that the picture it replaced is back in the cache
    // before the cache is told which ones to keep.
    const auto prefetch = qScopeGuard([&] {
        preview.Picture().Prefetch(list.directory(), neighboursOf(list, heading));
    });
    preview.Picture().LoadFromFile(list.fileName());
}

}  // namespace

void loadFolder(FileList& list, TImage& preview, const std::string& folderText)
{
    list.setFileName(trimmed(folderText));
    list.setMask("*.jpg");
    list.setItemIndex(0);
    showSelected(list, preview);
}

void previous(FileList& list, TImage& preview)
{
    // From nothing selected this asks for -2, which the list refuses.
    if (list.itemIndex() != 0)
        list.setItemIndex(list.itemIndex() - 1);
    showSelected(list, preview, Heading::Back);
}

void next(FileList& list, TImage& preview)
{
    // On an empty list count - 1 is -1, the index of nothing selected: nothing changes.
    if (list.itemIndex() != list.count() - 1)
        list.setItemIndex(list.itemIndex() + 1);
    showSelected(list, preview);
}

void pick(FileList& list, TImage& preview) { showSelected(list, preview); }

}  // namespace browser
