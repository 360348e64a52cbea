/*
 * Rounds a block's start up and its end down to 2 MiB boundaries and advises huge pages for what
 * lies between.
 */
#include "LargePages.h"

#include <cstdint>

#include <sys/mman.h>

namespace base {

void adviseLargePages(void* block, std::size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    // A block at 0x1F0000 of 5 MiB gives start 0x200000 and end 0x600000, so 4 MiB is advised.
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kHugePage - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // failure only loses the hint
#else
    (void)block;
    (void)size;
#endif
}

}  // namespace base
