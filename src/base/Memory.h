#pragma once

#include <cstdint>
#include <initializer_list>

namespace imaging {

/// The most bytes one picture may take: half the machine's physical memory, and never more
/// than 8 GiB, so a forged header cannot make us allocate (or decode) for minutes.
std::uint64_t pictureMemoryLimit();

/// Lowers pictureMemoryLimit() to `bytes` when that is less; 0 goes back to the machine's
/// share. For fuzzers and tests, which must see a forged header refused long before their
/// own allocation limit.
void capPictureMemory(std::uint64_t bytes);

/// Sizes worked out from a file's header: the product or sum, or the largest 64-bit number
/// where it would wrap, which no memory check lets through.
///   checkedProduct({65535, 65535, 4}) => 17179344900
///   checkedProduct({1 << 31, 1 << 31, 4}) => UINT64_MAX
std::uint64_t checkedProduct(std::initializer_list<std::uint64_t> factors);
std::uint64_t checkedSum(std::initializer_list<std::uint64_t> terms);

/// EOutOfMemory when `bytes` is beyond pictureMemoryLimit().
void ensurePictureFits(std::uint64_t bytes);

}  // namespace imaging
