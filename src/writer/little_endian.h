// Little-endian fields of Windows file formats (PE headers, resources, icon files), read from
// and written into byte arrays whose bounds the caller has checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jq {

// The n-byte (1 to 4) little-endian number at p.
inline uint32_t littleEndian(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = v << 8 | p[k];
    return v;
}

inline uint32_t littleEndian(const std::vector<uint8_t>& b, size_t at, int n) {
    return littleEndian(b.data() + at, n);
}

// Writes v as an n-byte little-endian number at b[at].
inline void putLittleEndian(std::vector<uint8_t>& b, size_t at, uint32_t v, int n) {
    for (int k = 0; k < n; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace jq
