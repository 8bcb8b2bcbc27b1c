// The file checksum of the archive: CRC-32 with polynomial 0x04C11DB7, most significant bit
// first, no reflection, preset 0xFFFFFFFF; the catalogue stores the complement of the final
// register (the check value of "123456789" is 0xFC891918).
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

class Crc32 {
public:
    void update(const uint8_t* data, size_t n) {
        uint32_t r = reg_;
        for (size_t i = 0; i < n; ++i) r = (r << 8) ^ crc_detail::kTable[(r >> 24) ^ data[i]];
        reg_ = r;
    }
    void update(uint8_t b) { reg_ = (reg_ << 8) ^ crc_detail::kTable[(reg_ >> 24) ^ b]; }
    // The value the catalogue stores.
    uint32_t value() const { return ~reg_; }

private:
    uint32_t reg_ = 0xFFFFFFFFu;
};

}  // namespace jq
