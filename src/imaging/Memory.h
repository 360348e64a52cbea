#pragma once

#include <cstdint>

namespace imaging {

/// The most bytes one picture may take: half the machine's physical memory, and never more
/// than 8 GiB, so a forged header cannot make us allocate (or decode) for minutes.
std::uint64_t pictureMemoryLimit();

/// EOutOfMemory when `bytes` is beyond pictureMemoryLimit().
void ensurePictureFits(std::uint64_t bytes);

}  // namespace imaging
