// Allocation of the context model's large tables (the node pool, the history and its records).
// They are read at random places on every byte, so on Linux they ask for transparent huge pages:
// fewer translation misses per lookup. Memory comes back with std::free.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A large table that starts all zero. The memory comes from calloc, which hands out fresh pages
// from the system without writing to them: only the pages the model touches are ever cleared,
// so a small block no longer pays for zeroing every table in full. The 2 MiB stretches inside
// it ask for huge pages as above.
inline void* allocateLargeZeroed(size_t size) {
    void* p = std::calloc(size, 1);
#if defined(__linux__)
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    if (p && size >= 2 * kHugePage) {
        uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
        uintptr_t to = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHugePage - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
#endif
    return p;
}

}  // namespace jq
