// LiteralModel: the byte model of the LZ methods.
//
// A byte is predicted from a context made of bits of the three bytes before it. A byte new to its
// context escapes to one order-0 table shared by all contexts, coded with the context's bytes
// excluded; a byte new to the block escapes further to a uniform choice among the byte values not
// seen yet. Decoding and encoding run the same code (code<>), so both sides adapt identically.
#pragma once

#include <cstdint>
#include <memory>

#include "coder/count_groups.h"
#include "coder/error.h"
#include "coder/range_decoder.h"
#include "coder/stage.h"
#include "coder/range_encoder.h"

namespace jq {

// One context's statistics. The first cache line holds what every literal known to the context
// reads (the group sums and the counters); the counts of one group of 16 values share a line.
struct alignas(64) LiteralContext {
    uint16_t group[16];  // group[g]: sum of the counts of the bytes 16 g to 16 g + 15
    uint16_t total;      // sum of the counts
    uint16_t escapes;
    uint16_t limit;
    uint16_t limitStep;
    uint16_t distinct;                // number of byte values that have occurred here
    alignas(64) uint64_t known[4];    // bit v set for every byte v that has occurred here
    alignas(32) uint16_t count[256];  // the count of every byte value

    bool isKnown(int v) const { return (known[v >> 6] >> (v & 63)) & 1; }
    void markKnown(int v) { known[v >> 6] |= uint64_t{1} << (v & 63); }
    // The 16 known bits of the bytes of group g.
    unsigned knownInGroup(int g) const {
        return static_cast<unsigned>(known[g >> 2] >> ((g & 3) * 16)) & 0xFFFFu;
    }
};

class LiteralModel : public CoderClient {
  public:
    // contextCount is rounded up to a power of two (1 for 1 or less).
    explicit LiteralModel(int contextCount);

    ErrorCode start(RangeDecoder& coder) override {
        CoderClient::start(coder);
        return reset();
    }
    ErrorCode startEncoding() { return reset(); }
    ErrorCode finish() override {
        contexts_.reset();
        return kOk;
    }

    // Decodes one byte into *p; the three bytes before p are its context.
    ErrorCode decodeLiteral(uint8_t* p) { return code<false>(*coder_, p, contextOf(p)); }
    // The same for a caller that has already taken the context from prefetch(p).
    ErrorCode decodeLiteral(uint8_t* p, int context) { return code<false>(*coder_, p, context); }
    // Encodes the byte at p with the update decodeLiteral runs.
    ErrorCode encodeLiteral(RangeEncoder& coder, const uint8_t* p) {
        return code<true>(coder, const_cast<uint8_t*>(p), contextOf(p));
    }

    int contextOf(const uint8_t* p) const {
        return (p[-1] | ((p[-2] << 2) & 0x300) | ((p[-3] << 4) & 0x400)) & mask_;
    }
    // Starts loading the context of a literal at p (for callers that know it a little early) and
    // returns it.
    int prefetch(const uint8_t* p) const {
        const int x = contextOf(p);
        __builtin_prefetch(&contexts_[x]);
        return x;
    }
    // Estimated cost, in 1/256 bit, of encoding the byte at p now (ignores the order-0 exclusion).
    uint32_t price(const uint8_t* p) const;

    int contextCount() const { return mask_ + 1; }
    const LiteralContext& context(int x) const { return contexts_[x]; }
    uint16_t total0() const { return total0_; }
    uint16_t escapes0() const { return escapes0_; }
    uint16_t singles0() const { return singles0_; }
    uint16_t limit0() const { return limit0_; }
    int distinct0() const { return distinct0_; }
    uint16_t freq0(int v) const { return freq0_[v]; }
    bool used(int v) const { return used_[v] != 0; }
    void rescaleOrder0();

  private:
    ErrorCode reset();
    static void rescaleContext(LiteralContext& k);
    void updateOrder0(int s) {
        if (freq0_[s] == 0) {
            ++singles0_;
        } else if (freq0_[s] == 1) {
            --singles0_;
        }
        ++freq0_[s];
        ++group0_[s >> 4];
        ++total0_;
    }
    // Weights of the order-0 decision: (stay at order 0, go to the uniform level).
    void order0Weights(uint32_t& c0, uint32_t& c1) const {
        if (singles0_ != 0 && singles0_ < total0_) {
            c0 = static_cast<uint32_t>(total0_ - singles0_);
            c1 = singles0_;
        } else {
            c0 = 2u * total0_ - escapes0_;
            c1 = escapes0_;
        }
    }
    static void insert(LiteralContext& k, int s) {
        k.markKnown(s);
        ++k.distinct;
        ++k.total;
        groups::add256(k.group, k.count, s, 1);
    }
    // The group sums of the order-0 counts with the bytes known in k left out, and their total.
    uint16_t excludeKnown(const LiteralContext& k, uint16_t* openGroup) const;
    // The order-0 counts of group g with the bytes known in k set to 0.
    void openInGroup(const LiteralContext& k, int g, uint16_t* open) const {
        groups::masked16(freq0_ + 16 * g, k.knownInGroup(g), open);
    }

    template <bool kEncode, class Coder>
    ErrorCode code(Coder& c, uint8_t* p, int context);

    int mask_;
    std::unique_ptr<LiteralContext[]> contexts_;
    alignas(16) uint16_t freq0_[256] = {};
    alignas(16) uint16_t group0_[16] = {};  // group sums of freq0_
    uint8_t used_[256] = {};
    uint16_t total0_ = 0;
    uint16_t escapes0_ = 0;
    uint16_t singles0_ = 0;
    uint16_t limit0_ = 600;
    int distinct0_ = 0;
};

template <bool kEncode, class Coder>
ErrorCode LiteralModel::code(Coder& c, uint8_t* p, int context) {
    LiteralContext& k = contexts_[context];
    if (k.total >= k.limit) rescaleContext(k);

    // Context level.
    bool escape = false;
    if (k.distinct <= 255) {
        if (k.escapes == 0) {
            escape = true;
        } else if constexpr (kEncode) {
            escape = !k.isKnown(*p);
            c.encodeBinary(k.total, k.escapes, escape);
        } else {
            escape = c.decodeBinary(k.total, k.escapes) != 0;
        }
        if (escape) ++k.escapes;
    }
    if (!escape) {
        const uint16_t t = k.total;
        int s;
        if constexpr (kEncode) {
            s = *p;
            const uint16_t q = k.count[s];
            if (q == 0) return kErrCorruptData;
            c.encode(groups::below256(k.group, k.count, s), q, t);
        } else {
            const uint32_t f = c.getFrequency(t);
            if (f >= t) return kErrCorruptData;
            uint32_t cum;
            s = groups::find256(k.group, k.count, f, cum);
            c.removeRange(cum, k.count[s], t);
            *p = static_cast<uint8_t>(s);
        }
        ++k.total;
        groups::add256(k.group, k.count, s, 1);
        return kOk;
    }

    // Order 0.
    if (total0_ >= limit0_) rescaleOrder0();
    bool uniform = false;
    if (distinct0_ <= 255) {
        if (escapes0_ == 0) {
            uniform = true;
        } else {
            uint32_t c0, c1;
            order0Weights(c0, c1);
            if constexpr (kEncode) {
                uniform = used_[*p] == 0;
                c.encodeBinary(c0, c1, uniform);
            } else {
                uniform = c.decodeBinary(c0, c1) != 0;
            }
        }
    }

    int s;
    if (!uniform) {
        // Order 0 with the context's bytes excluded.
        alignas(16) uint16_t openGroup[16];
        alignas(16) uint16_t open[16];
        const uint16_t t = excludeKnown(k, openGroup);
        if (t == 0) return kErrCorruptData;
        if constexpr (kEncode) {
            s = *p;
            const int g = s >> 4;
            openInGroup(k, g, open);
            if (open[s & 15] == 0) return kErrCorruptData;
            uint32_t cum = 0;
            for (int h = 0; h < g; ++h) cum += openGroup[h];
            for (int j = 0; j < (s & 15); ++j) cum += open[j];
            c.encode(cum, open[s & 15], t);
        } else {
            const uint32_t f = c.getFrequency(t);
            if (f >= t) return kErrCorruptData;
            uint32_t inGroups, inGroup;
            const int g = groups::locate16(openGroup, f, inGroups);
            openInGroup(k, g, open);
            const int j = groups::locate16(open, f - inGroups, inGroup);
            s = 16 * g + j;
            c.removeRange(inGroups + inGroup, open[j], t);
        }
    } else {
        // Order -1: uniform among the byte values never seen in the block.
        ++escapes0_;
        const uint32_t t = 256u - static_cast<uint32_t>(distinct0_);
        if constexpr (kEncode) {
            s = *p;
            if (used_[s]) return kErrCorruptData;
            uint32_t r = 0;
            for (int v = 0; v < s; ++v) r += used_[v] == 0;
            c.encode(r, 1, t);
        } else {
            const uint32_t f = c.getFrequency(t);
            if (f >= t) return kErrCorruptData;
            uint32_t r = 0;
            s = 0;
            while (s < 256 && r < f) r += used_[s++] == 0;
            while (s < 256 && used_[s] != 0) ++s;
            if (s >= 256) return kErrCorruptData;
            c.removeRange(r, 1, t);
        }
        used_[s] = 1;
        ++distinct0_;
    }
    updateOrder0(s);
    insert(k, s);
    if constexpr (!kEncode) *p = static_cast<uint8_t>(s);
    return kOk;
}

}  // namespace jq
