#pragma once

#include "CommandLine.h"

#include <layers/Merge.h>

#include <cstdint>
#include <vector>

namespace cli {

/// The picture's pixels as the preview shows them (an 8-bit picture through its palette), as a
/// PNG file (8-bit RGB, no interlace) or a binary PPM.
std::vector<std::uint8_t> encodePicture(const TBitmap& picture, ImageFormat format);

}  // namespace cli
