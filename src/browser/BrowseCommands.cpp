#include "BrowseCommands.h"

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

void showSelected(FileList& list, TImage& preview)
{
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
    showSelected(list, preview);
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
