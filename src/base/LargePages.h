#pragma once

#include <cstddef>

namespace base {

/// Lets the kernel back the whole 2 MiB stretches of a freshly allocated block with huge
/// pages. A 20-megapixel picture is 15 000 small pages, and faulting them in one at a time
/// costs about as much CPU as colour converting the picture; huge pages take a few dozen
/// faults. A photograph's 4 MB read into a fresh buffer: 25 ms against 3 to 6. Only a hint:
/// where the kernel does not take it, nothing changes.
void adviseLargePages(void* block, std::size_t size);

}  // namespace base
