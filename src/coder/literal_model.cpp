/*
 * Sets up, ages and prices the byte statistics that code<>() in the header updates. reset() must
 * run before contexts_ is used. code<>() rescales a level when its total reaches its limit, and
 * calls excludeKnown() for a byte new to its context but already used in the block. price()
 * follows the same levels read-only.
 */
#include "coder/literal_model.h"

#include <cstring>
#include <new>

#include "coder/price.h"

namespace jq {

LiteralModel::LiteralModel(int contextCount) {
    int n = 1;
    while (n < contextCount) n <<= 1;
    // contextOf() ANDs with this, so it must be all ones: 1000 contexts become 1024, mask 1023.
    mask_ = n - 1;
}

ErrorCode LiteralModel::reset() {
    const int n = mask_ + 1;
    contexts_.reset(new (std::nothrow) LiteralContext[n]);
    if (!contexts_) return kErrOutOfMemory;
    std::memset(contexts_.get(), 0, sizeof(LiteralContext) * n);
    for (int x = 0; x < n; ++x) {
        contexts_[x].limit = 300;
        contexts_[x].limitStep = 82;
    }
    std::memset(freq0_, 0, sizeof freq0_);
    std::memset(group0_, 0, sizeof group0_);
    std::memset(used_, 0, sizeof used_);
    // With zero escapes at both levels, the first literal goes to the uniform choice with no
    // decision coded.
    total0_ = escapes0_ = singles0_ = 0;
    limit0_ = 600;
    distinct0_ = 0;
    return kOk;
}

void LiteralModel::rescaleContext(LiteralContext& k) {
    k.total = static_cast<uint16_t>(k.total - groups::halve256(k.group, k.count));
    k.escapes = static_cast<uint16_t>((k.escapes + 1) / 2);
    if (k.limit <= 1799) k.limit = static_cast<uint16_t>(k.limit + k.limitStep);
    // The step falls from 82 by 3 until it is 55, so the limit runs 300, 382, 461 and stops at
    // 1810.
    if (k.limitStep > 55) k.limitStep = static_cast<uint16_t>(k.limitStep - 3);
}

void LiteralModel::rescaleOrder0() {
    escapes0_ = static_cast<uint16_t>((escapes0_ + 1) / 2);
    groups::halve256(group0_, freq0_);
    uint16_t sum = 0;
    for (uint16_t g : group0_) sum = static_cast<uint16_t>(sum + g);
    total0_ = sum;
    if (limit0_ <= 1199) limit0_ = static_cast<uint16_t>(limit0_ + 20);
}

uint16_t LiteralModel::excludeKnown(const LiteralContext& k, uint16_t* openGroup) const {
    // Groups without known bytes keep their whole sum, groups of known bytes only give nothing;
    // only the mixed ones are counted value by value.
    uint16_t t = 0;
    // The escape has already ruled out the context's known bytes, so no range is spent on them.
    for (int w = 0; w < 4; ++w) {
        uint64_t bits = k.known[w];
        for (int q = 0; q < 4; ++q, bits >>= 16) {
            const int g = 4 * w + q;
            const unsigned known = static_cast<unsigned>(bits & 0xFFFF);
            uint16_t sum;
            if (known == 0) {
                sum = group0_[g];
            } else if (known == 0xFFFF) {
                sum = 0;
            } else {
                sum = groups::maskedSum16(freq0_ + 16 * g, known);
            }
            openGroup[g] = sum;
            t = static_cast<uint16_t>(t + sum);
        }
    }
    return t;
}

uint32_t LiteralModel::price(const uint8_t* p) const {
    const LiteralContext& k = contexts_[contextOf(p)];
    const int s = *p;
    const bool known = k.isKnown(s);
    uint32_t bits = 0;
    if (k.distinct <= 255 && k.escapes != 0) {
        bits +=
            known ? priceOf(k.total, k.total + k.escapes) : priceOf(k.escapes, k.total + k.escapes);
    }
    if (known) return bits + priceOf(k.count[s], k.total);
    if (distinct0_ <= 255 && escapes0_ != 0) {
        uint32_t c0, c1;
        order0Weights(c0, c1);
        bits += used_[s] ? priceOf(c0, c0 + c1) : priceOf(c1, c0 + c1);
    }
    if (used_[s]) return bits + priceOf(freq0_[s], total0_);
    // An unused byte means distinct0_ is below 256, so the divisor is at least 1; with 252 used it
    // is 4, costing 512.
    return bits + priceOf(1, 256 - distinct0_);
}

}  // namespace jq
