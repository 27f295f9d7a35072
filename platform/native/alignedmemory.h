#pragma once

#include <cstddef>

namespace fl {

// `bytes` (a multiple of `alignment`) at an address that is a multiple of
// `alignment`, with large pages asked for where the system gives them on
// request; null when there is not enough memory. Freed with freeAligned.
void *allocateAligned(std::size_t bytes, std::size_t alignment);
void freeAligned(void *memory);

} // namespace fl
