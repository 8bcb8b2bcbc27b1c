// Cumulative frequency tree over 16-bit counts, shared by the adaptive models.
//
// Element 0 holds the count of symbol 0 alone; for k >= 1 element k holds the counts of symbols
// k - low(k) + 1 through k, low(k) being the lowest set bit of k. All arithmetic is unsigned
// 16-bit and wraps; the models rely on that.
#pragma once

#include <cstdint>

namespace jq::tree {

// Sum of the counts of symbols 0 through k (k >= 0).
inline uint16_t prefix(const uint16_t* t, int k) {
    uint16_t s = t[0];
    for (int j = k; j > 0; j &= j - 1) s = static_cast<uint16_t>(s + t[j]);
    return s;
}

// Sum of the counts of the symbols below k; 0 for k = 0.
inline uint16_t below(const uint16_t* t, int k) {
    return k > 0 ? prefix(t, k - 1) : 0;
}

// The count of symbol k.
inline uint16_t count(const uint16_t* t, int k) {
    if (k == 0) return t[0];
    uint16_t f = t[k];
    const int stop = k & (k - 1);
    for (int j = k - 1; j != stop; j &= j - 1) f = static_cast<uint16_t>(f - t[j]);
    return f;
}

// Adds d (modulo 2^16) to the count of symbol k in a tree of n symbols.
inline void add(uint16_t* t, int n, int k, uint16_t d) {
    if (k == 0) {
        t[0] = static_cast<uint16_t>(t[0] + d);
        return;
    }
    for (int j = k; j < n; j += j & -j) t[j] = static_cast<uint16_t>(t[j] + d);
}

// The largest power of two below n (0 for n <= 1): the first step of find() in a tree of n symbols.
inline int topStep(int n) {
    if (n <= 1) return 0;
    int step = 1;
    while (step * 2 <= n - 1) step *= 2;
    return step;
}

// The symbol s whose interval [cum, cum + count(s)) holds f, in a tree of n symbols; top is
// topStep(n). f must be below the sum of all counts. For the sizes the models use (2^k and
// 2^k + 1 symbols) this is the plain descent from n / 2.
inline int find(const uint16_t* t, int n, int top, uint16_t f, uint16_t& cum) {
    if (f < t[0]) {
        cum = 0;
        return 0;
    }
    uint16_t h = static_cast<uint16_t>(f - t[0]);
    int p = 0;
    // Without branches: the direction of each step is as good as random.
    for (int step = top; step > 0; step >>= 1) {
        if (p + step >= n) continue;
        const uint16_t v = t[p + step];
        const int go = -static_cast<int>(h >= v);
        p += step & go;
        h = static_cast<uint16_t>(h - (v & go));
    }
    cum = static_cast<uint16_t>(f - h);
    return p + 1;
}

// Turns every count q into (q + 1) / 2 and returns the sum of the q / 2 removed (modulo 2^16).
// The result is the same as halving symbol by symbol through add(); it is done in linear time by
// taking the tree apart into plain counts and building it again.
inline uint16_t halve(uint16_t* t, int n) {
    for (int i = n - 1; i >= 1; --i) {
        const int parent = i + (i & -i);
        if (parent < n) t[parent] = static_cast<uint16_t>(t[parent] - t[i]);
    }
    uint16_t removed = 0;
    for (int i = 0; i < n; ++i) {
        removed = static_cast<uint16_t>(removed + t[i] / 2);
        t[i] = static_cast<uint16_t>((t[i] + 1) / 2);
    }
    for (int i = 1; i < n; ++i) {
        const int parent = i + (i & -i);
        if (parent < n) t[parent] = static_cast<uint16_t>(t[parent] + t[i]);
    }
    return removed;
}

}  // namespace jq::tree
