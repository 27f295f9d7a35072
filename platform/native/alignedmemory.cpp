/*
 * Allocates aligned memory with the platform's own call, which only the matching free may release.
 */
#include "platform/native/alignedmemory.h"

#include <cstdlib>

#ifdef _WIN32
#include <malloc.h>
#else
#include <sys/mman.h>
#endif

namespace fl {

void *allocateAligned(std::size_t bytes, std::size_t alignment)
{
#ifdef _WIN32
    return _aligned_malloc(bytes, alignment);
#else
    void *p = std::aligned_alloc(alignment, bytes);
#if defined(MADV_HUGEPAGE)
    // A hint only; madvise's result is not checked.
    if (p)
        madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
#endif
}

void freeAligned(void *memory)
{
#ifdef _WIN32
    _aligned_free(memory);
#else
    std::free(memory);
#endif
}

} // namespace fl
