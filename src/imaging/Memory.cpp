/*
 * Computes one picture's byte limit, half of physical memory up to 8 GiB, and throws EOutOfMemory
 * for any size above it.
 */
#include "Memory.h"

#include <platform/fs/Errors.h>

#include <algorithm>
#include <unistd.h>

namespace imaging {

std::uint64_t pictureMemoryLimit()
{
    constexpr std::uint64_t kCeiling = std::uint64_t(8) << 30;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // If sysconf cannot tell, the ceiling applies.
    if (pages <= 0 || pageSize <= 0)
        return kCeiling;
    return std::min(std::uint64_t(pages) * std::uint64_t(pageSize) / 2, kCeiling);
}

void ensurePictureFits(std::uint64_t bytes)
{
    if (bytes > pictureMemoryLimit())
        throw EOutOfMemory();
}

}  // namespace imaging
