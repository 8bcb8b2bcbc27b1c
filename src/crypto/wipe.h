// Overwriting secrets (passwords, keys, round keys) so that they do not stay in memory.
#pragma once

#include <cstddef>

namespace jq {

// Sets n bytes to zero through a volatile pointer, so the stores cannot be optimised away.
inline void secureWipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) v[i] = 0;
}

}  // namespace jq
