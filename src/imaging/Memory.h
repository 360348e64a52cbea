#pragma once

#include <cstdint>

namespace imaging {

/// The most bytes one picture may take: half the machine's physical memory, and never more
/// than 8 GiB, so a forged header cannot make us allocate (or decode) for minutes.
std::uint64_t pictureMemoryLimit();

/// Lowers pictureMemoryLimit() to `bytes` when that is less; 0 goes back to the machine's
/// share. For fuzzers and tests, which must see a forged header refused long before their
/// own allocation limit.
void capPictureMemory(std::uint64_t bytes);

/// EOutOfMemory when `bytes` is beyond pictureMemoryLimit().
void ensurePictureFits(std::uint64_t bytes);

}  // namespace imaging
