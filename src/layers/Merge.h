#pragma once

#include <imaging/TBitmap.h>

#include <string>

namespace layers {

/// Rebuilds a picture from the ten layer files of the entry in the reader's folder: the size and
/// format of layer 0 (24-bit, or 8-bit greys when it is grayscale), row y taken from layer
/// y mod 10 (black where that layer is smaller). All ten files are loaded before any is
/// decoded; the first error in layer order is the one raised. The ten are opened together under
/// the folder's shared lock (fs::readCommitted), so that they are all of one split.
///
/// The layers are decoded on `threads` threads (0: defaultThreadCount(Command::Merge)), each straight into
/// the rows it carries; as many as the system can create, down to the calling thread alone.
TBitmap merge(const std::string& entry, int threads = 0);

/// The same, from the layer files of the entry in `folder` (a host path or a Windows one; a
/// separator, / for a host folder, is added when it has none at its end). merge(e) is mergeFrom(kReaderFolder, e).
TBitmap mergeFrom(const std::string& folder, const std::string& entry, int threads = 0);

}  // namespace layers
