// The file checksum of the catalogue: CRC-32 with polynomial 0x04C11DB7, bits taken most
// significant first without reflection, register preset to 0xFFFFFFFF; the catalogue stores the
// complement of the final register (the parameter set known as CRC-32/BZIP2). Shared by the
// extraction (which checks it) and the writer (which stores it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace jq {

namespace crc_detail {
// kSlices[k][b]: the register change of byte b followed by k zero bytes, so that eight bytes can
// be folded in at once; kSlices[0] is the plain byte table. Filled before main (crc32.cpp) rather
// than computed by the compiler into the program, which keeps 9 KB out of the self-extractor.
extern uint32_t kSlices[8][256];
}  // namespace crc_detail

// The running register: start with kCrcPreset, feed bytes, store crcValue(register).
inline constexpr uint32_t kCrcPreset = 0xFFFFFFFFu;

inline uint32_t crcUpdate(uint32_t reg, const uint8_t* data, size_t n) {
    const auto& t = crc_detail::kSlices;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* d = data + i;
        const uint32_t a =
            reg ^ (static_cast<uint32_t>(d[0]) << 24 | static_cast<uint32_t>(d[1]) << 16 |
                   static_cast<uint32_t>(d[2]) << 8 | d[3]);
        reg = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^
              t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]];
    }
    for (; i < n; ++i) reg = (reg << 8) ^ crc_detail::kSlices[0][(reg >> 24) ^ data[i]];
    return reg;
}
inline uint32_t crcUpdate(uint32_t reg, uint8_t byte) {
    return (reg << 8) ^ crc_detail::kSlices[0][(reg >> 24) ^ byte];
}
// The value the catalogue stores: the complement of the register.
inline uint32_t crcValue(uint32_t reg) {
    return ~reg;
}

}  // namespace jq
