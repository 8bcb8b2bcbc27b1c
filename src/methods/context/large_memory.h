// Allocation of the context model's large tables (the node pool, the history and its records).
// They are read at random places on every byte, so on Linux they ask for transparent huge pages:
// fewer translation misses per lookup. Memory comes back with std::free.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace jq {

inline void* allocateLarge(size_t size) {
#if defined(__linux__)
    constexpr size_t kHugePage = size_t{2} << 20;
    if (size >= kHugePage) {
        size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
        void* p = std::aligned_alloc(kHugePage, rounded);
        if (p) madvise(p, rounded, MADV_HUGEPAGE);
        return p;
    }
#endif
    return std::malloc(size);
}

}  // namespace jq
