// Counts of 256 byte values kept as plain counts plus the sums of 16 groups of 16.
//
// Finding the value whose interval holds a target takes two searches over 16 sums each (one
// cache line for the group sums, one for the group's counts), and an update touches two
// counters. The searches run on SSE2 where the target has it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace jq::groups {

// The plain forms of the searches below; the SSE2 forms give the same results.
inline int locate16Scalar(const uint16_t* c, uint32_t f, uint32_t& below) {
    uint32_t s = 0;
    int i = 0;
    while (i < 15 && s + c[i] <= f) s += c[i++];
    below = s;
    return i;
}
inline uint16_t maskedSum16Scalar(const uint16_t* c, unsigned drop) {
    uint16_t sum = 0;
    for (int j = 0; j < 16; ++j) {
        if (!((drop >> j) & 1)) sum = static_cast<uint16_t>(sum + c[j]);
    }
    return sum;
}
inline void masked16Scalar(const uint16_t* c, unsigned drop, uint16_t* out) {
    for (int j = 0; j < 16; ++j) out[j] = (drop >> j) & 1 ? 0 : c[j];
}

// For 16 counts c whose sum exceeds f: the index i with c[0] + ... + c[i - 1] <= f and
// f < c[0] + ... + c[i], and that lower sum in `below`. Sums must stay below 65536. Should the
// counts not exceed f after all (they always do for counts kept by the models), the last index
// is returned.
inline int locate16(const uint16_t* c, uint32_t f, uint32_t& below) {
#if defined(__SSE2__)
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8));
    a = _mm_add_epi16(a, _mm_slli_si128(a, 2));
    b = _mm_add_epi16(b, _mm_slli_si128(b, 2));
    a = _mm_add_epi16(a, _mm_slli_si128(a, 4));
    b = _mm_add_epi16(b, _mm_slli_si128(b, 4));
    a = _mm_add_epi16(a, _mm_slli_si128(a, 8));
    b = _mm_add_epi16(b, _mm_slli_si128(b, 8));
    b = _mm_add_epi16(b, _mm_set1_epi16(static_cast<int16_t>(_mm_extract_epi16(a, 7))));
    // Unsigned comparison through the signed one: flip the top bit of both sides.
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i key = _mm_set1_epi16(static_cast<int16_t>((f ^ 0x8000u) & 0xFFFFu));
    const __m128i ga = _mm_cmpgt_epi16(_mm_xor_si128(a, bias), key);
    const __m128i gb = _mm_cmpgt_epi16(_mm_xor_si128(b, bias), key);
    const unsigned above = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ga, gb)));
    const int i = __builtin_ctz(above | 0x8000u);
    alignas(16) uint16_t sums[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), a);
    _mm_store_si128(reinterpret_cast<__m128i*>(sums + 8), b);
    below = static_cast<uint32_t>(sums[i] - c[i]) & 0xFFFFu;
    return i;
#else
    return locate16Scalar(c, f, below);
#endif
}

#if defined(__SSE2__)
// Lanes of the two halves of 16 counts whose bit is clear in `drop` (all ones), the others zero.
inline void keepLanes16(unsigned drop, __m128i& lo, __m128i& hi) {
    const __m128i bitLo = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
    const __m128i bitHi = _mm_slli_epi16(bitLo, 8);
    const __m128i bits = _mm_set1_epi16(static_cast<int16_t>(drop));
    const __m128i zero = _mm_setzero_si128();
    lo = _mm_cmpeq_epi16(_mm_and_si128(bits, bitLo), zero);
    hi = _mm_cmpeq_epi16(_mm_and_si128(bits, bitHi), zero);
}
#endif

// The sum (modulo 2^16) of the 16 counts c whose bit is clear in `drop`.
inline uint16_t maskedSum16(const uint16_t* c, unsigned drop) {
#if defined(__SSE2__)
    __m128i lo, hi;
    keepLanes16(drop, lo, hi);
    __m128i sum =
        _mm_add_epi16(_mm_and_si128(lo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c))),
                      _mm_and_si128(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8))));
    // Pairs of lanes into 32-bit sums, then across.
    sum = _mm_madd_epi16(sum, _mm_set1_epi16(1));
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
    return static_cast<uint16_t>(_mm_cvtsi128_si32(sum));
#else
    return maskedSum16Scalar(c, drop);
#endif
}

// The 16 counts c with those whose bit is set in `drop` replaced by 0, into out.
inline void masked16(const uint16_t* c, unsigned drop, uint16_t* out) {
#if defined(__SSE2__)
    __m128i lo, hi;
    keepLanes16(drop, lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_and_si128(lo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8),
                     _mm_and_si128(hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8))));
#else
    masked16Scalar(c, drop, out);
#endif
}

// The value v whose interval [cum, cum + count[v]) holds f, for 256 counts and their 16 group
// sums (group[g] is the sum of count[16 g] to count[16 g + 15]); f must be below the sum.
inline int find256(const uint16_t* group, const uint16_t* count, uint32_t f, uint32_t& cum) {
    uint32_t inGroups, inGroup;
    const int g = locate16(group, f, inGroups);
    const int j = locate16(count + 16 * g, f - inGroups, inGroup);
    cum = inGroups + inGroup;
    return 16 * g + j;
}

// The sum of the counts of the values below v.
inline uint32_t below256(const uint16_t* group, const uint16_t* count, int v) {
    uint32_t s = 0;
    for (int g = 0; g < v >> 4; ++g) s += group[g];
    for (int w = v & ~15; w < v; ++w) s += count[w];
    return s;
}

inline void add256(uint16_t* group, uint16_t* count, int v, uint16_t d) {
    count[v] = static_cast<uint16_t>(count[v] + d);
    group[v >> 4] = static_cast<uint16_t>(group[v >> 4] + d);
}

// Every count q becomes (q + 1) / 2, the group sums follow; returns the sum of the q / 2 removed
// (modulo 2^16).
inline uint16_t halve256(uint16_t* group, uint16_t* count) {
    uint16_t removed = 0;
    for (int g = 0; g < 16; ++g) {
        uint16_t sum = 0;
        for (int v = 16 * g; v < 16 * g + 16; ++v) {
            removed = static_cast<uint16_t>(removed + count[v] / 2);
            count[v] = static_cast<uint16_t>((count[v] + 1) / 2);
            sum = static_cast<uint16_t>(sum + count[v]);
        }
        group[g] = sum;
    }
    return removed;
}

// Counts of n symbols (n up to 2^20) under levels of group sums: level 0 holds the counts, each
// further level the sums of 16 entries of the one below, up to a top level of 16 entries. The
// search descends through one group of 16 per level; an update adds to one entry per level.
// All sums are kept modulo 2^16, like the counts themselves.
class CountLevels {
  public:
    static constexpr int kMaxLevels = 6;

    // Sizes the levels for n symbols, all counts 0. False when memory runs out.
    bool allocate(int n) {
        int size[kMaxLevels];
        int levels = 0;
        size_t total = 0;
        int entries = n < 1 ? 1 : n;
        do {
            size[levels] = (entries + 15) & ~15;
            total += static_cast<size_t>(size[levels]);
            entries = size[levels] / 16;
            ++levels;
        } while (size[levels - 1] > 16 && levels < kMaxLevels);
        storage_.reset(new (std::nothrow) uint16_t[total]());
        if (!storage_) return false;
        uint16_t* p = storage_.get();
        for (int l = 0; l < levels; ++l) {
            level_[l] = p;
            size_[l] = size[l];
            p += size[l];
        }
        levels_ = levels;
        symbols_ = n < 1 ? 1 : n;
        return true;
    }
    void release() {
        storage_.reset();
        levels_ = 0;
    }

    uint16_t count(int s) const { return level_[0][s]; }

    // The sum of the counts of the symbols below k (0 <= k <= n).
    uint16_t below(int k) const {
        uint32_t s = 0;
        for (int l = 0; l < levels_; ++l) {
            const uint16_t* v = level_[l];
            for (int j = l + 1 < levels_ ? k & ~15 : 0; j < k; ++j) s += v[j];
            k >>= 4;
        }
        return static_cast<uint16_t>(s);
    }

    // The symbol whose interval [cum, cum + count) holds f; f must be below the sum of all counts.
    int find(uint32_t f, uint32_t& cum) const {
        const uint32_t f0 = f;
        int index = 0;
        uint32_t start = 0;
        // The models using these counts favour their first symbols, so the group sums are
        // walked from the front; the counts themselves are searched all at once.
        for (int l = levels_ - 1; l > 0; --l) {
            const uint16_t* v = level_[l] + 16 * index;
            int i = 0;
            while (i < 15 && f >= v[i]) f -= v[i++];
            index = 16 * index + i;
        }
        uint32_t lower;
        index = 16 * index + locate16(level_[0] + 16 * index, f, lower);
        start = f0 - f + lower;
        cum = start & 0xFFFFu;
        return index < symbols_ ? index : symbols_ - 1;
    }

    void add(int s, uint16_t d) {
        for (int l = 0; l < levels_; ++l, s >>= 4) {
            level_[l][s] = static_cast<uint16_t>(level_[l][s] + d);
        }
    }

    // Every count q becomes (q + 1) / 2; returns the sum of the q / 2 removed (modulo 2^16).
    uint16_t halve() {
        uint16_t removed = 0;
        uint16_t* c = level_[0];
        for (int s = 0; s < size_[0]; ++s) {
            removed = static_cast<uint16_t>(removed + c[s] / 2);
            c[s] = static_cast<uint16_t>((c[s] + 1) / 2);
        }
        for (int l = 1; l < levels_; ++l) {
            const uint16_t* below = level_[l - 1];
            uint16_t* sums = level_[l];
            for (int j = 0; j < size_[l]; ++j) {
                uint16_t sum = 0;
                if (16 * j < size_[l - 1]) {
                    for (int i = 0; i < 16; ++i)
                        sum = static_cast<uint16_t>(sum + below[16 * j + i]);
                }
                sums[j] = sum;
            }
        }
        return removed;
    }

  private:
    std::unique_ptr<uint16_t[]> storage_;
    uint16_t* level_[kMaxLevels] = {};
    int size_[kMaxLevels] = {};
    int levels_ = 0;
    int symbols_ = 1;
};

}  // namespace jq::groups
