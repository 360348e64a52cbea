/*
 * Gives the per-picture memory limit, half of physical memory capped at 8 GiB and lowered by an
 * optional cap, and size arithmetic that saturates on overflow so header sizes can be checked
 * against it before any allocation.
 */
#include "Memory.h"

#include <base/Errors.h>

#include <algorithm>
#include <atomic>
#include <unistd.h>

namespace imaging {

namespace {

std::atomic<std::uint64_t> g_cap{0};  // 0: no cap below the machine's share

std::uint64_t machineShare()
{
    constexpr std::uint64_t kCeiling = std::uint64_t(8) << 30;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // When sysconf cannot tell, the 8 GiB ceiling stands alone.
    if (pages <= 0 || pageSize <= 0)
        return kCeiling;
    // 16 GiB of memory gives 8 GiB; 4 GiB gives 2 GiB.
    return std::min(std::uint64_t(pages) * std::uint64_t(pageSize) / 2, kCeiling);
}

}  // namespace

std::uint64_t pictureMemoryLimit()
{
    const std::uint64_t share = machineShare();
    // Relaxed suffices: the cap is a lone value that orders no other data.
    const std::uint64_t cap = g_cap.load(std::memory_order_relaxed);
    return cap != 0 ? std::min(cap, share) : share;
}

void capPictureMemory(std::uint64_t bytes) { g_cap.store(bytes, std::memory_order_relaxed); }

void ensurePictureFits(std::uint64_t bytes)
{
    if (bytes > pictureMemoryLimit())
        throw EOutOfMemory();
}

std::uint64_t checkedProduct(std::initializer_list<std::uint64_t> factors)
{
    std::uint64_t product = 1;
    for (const std::uint64_t factor : factors) {
        // UINT64_MAX exceeds every limit, so ensurePictureFits refuses a wrapped size.
        if (__builtin_mul_overflow(product, factor, &product))
            return UINT64_MAX;
    }
    return product;
}

std::uint64_t checkedSum(std::initializer_list<std::uint64_t> terms)
{
    std::uint64_t sum = 0;
    for (const std::uint64_t term : terms) {
        if (__builtin_add_overflow(sum, term, &sum))
            return UINT64_MAX;
    }
    return sum;
}

}  // namespace imaging
