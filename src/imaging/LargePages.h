#pragma once

#include <cstddef>

namespace imaging {

/// Lets the kernel back the whole 2 MiB stretches of a freshly allocated block with huge
/// pages. A 20-megapixel picture is 15 000 small pages, and faulting them in one at a time
/// costs about as much CPU as colour converting the picture; huge pages take a few dozen
/// faults. Only a hint: where the kernel does not take it, nothing changes.
void adviseLargePages(void* block, std::size_t size);

}  // namespace imaging
