// LiteralModel: the byte model of the LZ methods.
//
// A byte is predicted from a context made of bits of the three bytes before it. A byte new to its
// context escapes to one order-0 table shared by all contexts, coded with the context's bytes
// excluded; a byte new to the block escapes further to a uniform choice among the byte values not
// seen yet. Decoding and encoding run the same code (code<>), so both sides adapt identically.
#pragma once

#include <cstdint>
#include <memory>

#include "coder/error.h"
#include "coder/frequency_tree.h"
#include "coder/range_decoder.h"
#include "coder/stage.h"
#include "writer/range_encoder.h"

namespace jq {

struct LiteralContext {
    uint16_t tree[256];  // counts of the 256 byte values, as a frequency tree
    uint8_t known[256];  // nonzero for every byte that has occurred in this context
    uint16_t total;
    uint16_t escapes;
    uint16_t limit;
    uint16_t limitStep;
    int distinct;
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
    ErrorCode decodeLiteral(uint8_t* p) { return code<false>(*coder_, p); }
    // Encodes the byte at p with the update decodeLiteral runs.
    ErrorCode encodeLiteral(RangeEncoder& coder, const uint8_t* p) {
        return code<true>(coder, const_cast<uint8_t*>(p));
    }

    int contextOf(const uint8_t* p) const {
        return (p[-1] | ((p[-2] << 2) & 0x300) | ((p[-3] << 4) & 0x400)) & mask_;
    }
    // Starts loading the context of a literal at p (for callers that know it a little early).
    void prefetch(const uint8_t* p) const { __builtin_prefetch(&contexts_[contextOf(p)]); }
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
        k.known[s] = 1;
        ++k.distinct;
        ++k.total;
        tree::add(k.tree, 256, s, 1);
    }

    template <bool kEncode, class Coder>
    ErrorCode code(Coder& c, uint8_t* p);

    int mask_;
    std::unique_ptr<LiteralContext[]> contexts_;
    uint16_t freq0_[256] = {};
    uint8_t used_[256] = {};
    uint16_t total0_ = 0;
    uint16_t escapes0_ = 0;
    uint16_t singles0_ = 0;
    uint16_t limit0_ = 600;
    int distinct0_ = 0;
};

template <bool kEncode, class Coder>
ErrorCode LiteralModel::code(Coder& c, uint8_t* p) {
    LiteralContext& k = contexts_[contextOf(p)];
    if (k.total >= k.limit) rescaleContext(k);

    // Context level.
    bool escape = false;
    if (k.distinct <= 255) {
        if (k.escapes == 0) {
            escape = true;
        } else if constexpr (kEncode) {
            escape = k.known[*p] == 0;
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
            const uint16_t q = tree::count(k.tree, s);
            if (q == 0) return kErrCorruptData;
            c.encode(tree::below(k.tree, s), q, t);
        } else {
            const uint32_t f = c.getFrequency(t);
            if (f >= t) return kErrCorruptData;
            uint16_t cum;
            s = tree::find(k.tree, 256, 128, static_cast<uint16_t>(f), cum);
            c.removeRange(cum, tree::count(k.tree, s), t);
            *p = static_cast<uint8_t>(s);
        }
        ++k.total;
        tree::add(k.tree, 256, s, 1);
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
        // Order 0 with the context's bytes excluded. known[] holds 0 or 1, so known - 1 masks
        // the counts of the unknown bytes; their sum is at most total0 and fits 16 bits.
        alignas(16) uint16_t open[256];
        uint16_t t = 0;
        for (int v = 0; v < 256; ++v) {
            open[v] = static_cast<uint16_t>(freq0_[v] & static_cast<uint16_t>(k.known[v] - 1));
        }
        for (int v = 0; v < 256; ++v) t = static_cast<uint16_t>(t + open[v]);
        if (t == 0) return kErrCorruptData;
        uint32_t cum = 0;
        if constexpr (kEncode) {
            s = *p;
            if (open[s] == 0) return kErrCorruptData;
            for (int v = 0; v < s; ++v) cum += open[v];
            c.encode(cum, open[s], t);
        } else {
            const uint32_t f = c.getFrequency(t);
            if (f >= t) return kErrCorruptData;
            // Whole groups of 16 values first, then the byte within its group.
            int group = 0;
            for (;; group += 16) {
                uint16_t sum = 0;
                for (int j = 0; j < 16; ++j) sum = static_cast<uint16_t>(sum + open[group + j]);
                if (cum + sum > f) break;
                cum += sum;
            }
            for (s = group; cum + open[s] <= f; ++s) cum += open[s];
            c.removeRange(cum, open[s], t);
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
