// Cost estimates for the encoders' parsing decisions: -log2 of a probability in 1/256 bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace jq {

// log2(x) * 256 for 1 <= x <= 65536 (larger x are scaled down).
inline uint32_t log2Fixed(uint32_t x) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(65537);
        for (uint32_t i = 1; i <= 65536; ++i)
            t[i] = static_cast<uint32_t>(std::lround(std::log2(i) * 256.0));
        return t;
    }();
    uint32_t extra = 0;
    while (x > 65536) {
        x >>= 1;
        extra += 256;
    }
    return table[x == 0 ? 1 : x] + extra;
}

// Cost of an outcome of weight num out of den (both at least 1).
inline uint32_t priceOf(uint32_t num, uint32_t den) {
    if (num >= den) return 0;
    return log2Fixed(den) - log2Fixed(num);
}

}  // namespace jq
