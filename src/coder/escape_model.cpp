/*
 * Sets up, ages and prices an adaptive symbol model whose coding step, code<>(), is in the header.
 * Both start calls run reset() first, and code<>() calls rescale() once total_ reaches limit_.
 * price() reads the same counts without changing them.
 */
#include "coder/escape_model.h"

#include <new>

#include "coder/price.h"

namespace jq {

ErrorCode EscapeModel::reset() {
    // Rounds up to whole words, so 65 symbols take two; the () zeroes them.
    seenStorage_.reset(new (std::nothrow) uint64_t[(static_cast<size_t>(symbols_) + 63) / 64]());
    if (!counts_.allocate(symbols_) || !seenStorage_) return kErrOutOfMemory;
    seen_ = seenStorage_.get();
    limit_ = firstLimit_;
    total_ = 0;
    escapes_ = 0;
    distinct_ = 0;
    last_ = 0;
    return kOk;
}

void EscapeModel::rescale() {
    total_ = static_cast<uint16_t>(total_ - counts_.halve());
    if (limit_ < maxLimit_) limit_ = static_cast<uint16_t>(limit_ + limitStep_);
    // Rounding up keeps a nonzero count nonzero; code<>() reads 0 as a certain escape.
    escapes_ = static_cast<uint16_t>((escapes_ + 1) / 2);
}

void EscapeModel::setCounts(const uint16_t* counts, int n, uint16_t escapes) {
    for (int s = 0; s < n && s < symbols_; ++s) {
        if (counts[s] == 0) continue;
        counts_.add(s, counts[s]);
        total_ = static_cast<uint16_t>(total_ + counts[s]);
        if (!isSeen(s)) {
            markSeen(s);
            ++distinct_;
            last_ = s;
        }
    }
    escapes_ = escapes;
}

uint32_t EscapeModel::price(int symbol, int highest) const {
    const int n = symbols_;
    int m = highest > n - 1 ? n - 1 : highest;
    if (symbol < 0 || symbol > m) return 1u << 20;
    uint32_t bits = 0;
    const bool escape = !isSeen(symbol);
    if (escapes_ != 0 && distinct_ != n) {
        bits += escape ? priceOf(escapes_, total_ + escapes_) : priceOf(total_, total_ + escapes_);
    }
    if (!escape) {
        if (distinct_ <= 1) return bits;
        const uint32_t t = m == n - 1 ? total_ : counts_.below(m + 1);
        return bits + priceOf(counts_.count(symbol), t);
    }
    // The escape count without the exact walk over the seen symbols below the highest.
    const int unseen = m == n - 1 ? n - distinct_ : m + 1 - distinct_;
    // distinct_ includes seen symbols above m, so the difference can fall below 1: m = 4 with 7
    // seen gives -2, priced as 1.
    return bits + priceOf(1, unseen > 1 ? static_cast<uint32_t>(unseen) : 1u);
}

}  // namespace jq
