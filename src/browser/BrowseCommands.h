#pragma once

#include "TImage.h"

#include <browser/FileList.h>

#include <string>

/// The commands that walk the file list; each ends by loading the selected file into the preview
/// and having the photographs beside it decoded in the background.
namespace browser {

/// Trims the folder text, points the list at it with the mask "*.jpg", selects the first entry.
void loadFolder(FileList& list, TImage& preview, const std::string& folderText);
void previous(FileList& list, TImage& preview);
void next(FileList& list, TImage& preview);
/// The user picked an entry in the list.
void pick(FileList& list, TImage& preview);

}  // namespace browser
