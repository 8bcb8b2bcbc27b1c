#include "coder/crc32.h"

namespace jq {

namespace crc_detail {

uint32_t kSlices[8][256];

namespace {

bool fillSlices() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        kSlices[0][i] = r;
    }
    for (int k = 1; k < 8; ++k)
        for (int b = 0; b < 256; ++b)
            kSlices[k][b] = (kSlices[k - 1][b] << 8) ^ kSlices[0][kSlices[k - 1][b] >> 24];
    return true;
}

// Runs before main, so the table is complete before any thread computes a checksum.
const bool g_filled = fillSlices();

}  // namespace
}  // namespace crc_detail
}  // namespace jq
