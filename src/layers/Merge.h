#pragma once

#include <imaging/TBitmap.h>

#include <string>

namespace layers {

/// Rebuilds a picture from the ten layer files of the entry in the reader's folder: the size of
/// layer 0, row y taken from layer y mod 10 (black where that layer is smaller). All ten files
/// are loaded before any is decoded; the first error in layer order is the one raised.
TBitmap merge(const std::string& entry);

}  // namespace layers
