// The file checksum of the catalogue: CRC-32 with polynomial 0x04C11DB7, bits taken most
// significant first without reflection, register preset to 0xFFFFFFFF; the catalogue stores the
// complement of the final register (the parameter set known as CRC-32/BZIP2). Shared by the
// extraction (which checks it) and the writer (which stores it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace jq {

namespace crc_detail {
constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        t[i] = r;
    }
    return t;
}
inline constexpr std::array<uint32_t, 256> kTable = makeTable();
}  // namespace crc_detail

// The running register: start with kCrcPreset, feed bytes, store crcValue(register).
inline constexpr uint32_t kCrcPreset = 0xFFFFFFFFu;

inline uint32_t crcUpdate(uint32_t reg, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) reg = (reg << 8) ^ crc_detail::kTable[(reg >> 24) ^ data[i]];
    return reg;
}
inline uint32_t crcUpdate(uint32_t reg, uint8_t byte) {
    return (reg << 8) ^ crc_detail::kTable[(reg >> 24) ^ byte];
}
// The value the catalogue stores: the complement of the register.
inline uint32_t crcValue(uint32_t reg) {
    return ~reg;
}

}  // namespace jq
