#include "Threads.h"

#include "LayerSet.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace layers {

int defaultThreadCount()
{
    if (const char* text = std::getenv("INTERLAYER_THREADS")) {
        int value = 0;
        const char* end = text + std::strlen(text);
        const auto [last, error] = std::from_chars(text, end, value);
        if (error == std::errc() && last == end && value >= 1 && value <= kLayerCount)
            return value;
    }
    // hardware_concurrency() may report 0 when it cannot tell.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, kLayerCount);
}

int effectiveThreadCount(int requested)
{
    return requested <= 0 ? defaultThreadCount() : std::min(requested, kLayerCount);
}

}  // namespace layers
