// EscapeModel: an adaptive frequency model over N symbols that starts empty.
//
// A symbol seen before is coded from its count; a new one is announced by an escape decision and
// then chosen uniformly among the symbols not seen yet. Counts grow by 1 per symbol and are halved
// when their sum reaches a limit that itself grows per halving. Decoding and encoding run the
// same code (code<>), so both sides adapt identically.
#pragma once

#include <cstdint>
#include <memory>

#include "coder/count_groups.h"
#include "coder/error.h"
#include "coder/range_decoder.h"
#include "coder/stage.h"
#include "coder/range_encoder.h"

namespace jq {

class EscapeModel : public CoderClient {
  public:
    EscapeModel(int symbols, uint16_t firstLimit, uint16_t limitStep, uint16_t maxLimit)
        : symbols_(symbols < 1 ? 1 : symbols),
          firstLimit_(firstLimit),
          limitStep_(limitStep),
          maxLimit_(maxLimit) {}

    // Allocates and empties the model for decoding from coder. Consumes no coded bits.
    ErrorCode start(RangeDecoder& coder) override {
        CoderClient::start(coder);
        return reset();
    }
    // The same for the encoding side, which passes its RangeEncoder to every encode().
    ErrorCode startEncoding() { return reset(); }
    ErrorCode finish() override {
        counts_.release();
        seenStorage_.reset();
        seen_ = nullptr;
        return kOk;
    }

    // Decodes one symbol not above highest (clamped to N - 1). kErrCorruptData when the coded
    // data cannot have come from an encoder.
    ErrorCode decode(int& symbol, int highest) { return code<false>(*coder_, symbol, highest); }
    // Encodes symbol, which must not be above highest, with exactly the update decode() runs.
    ErrorCode encode(RangeEncoder& coder, int symbol, int highest) {
        return code<true>(coder, symbol, highest);
    }

    // Estimated cost, in 1/256 bit, of encoding symbol with the given highest symbol now (the
    // count of a new symbol among the unseen ones is estimated, not counted).
    uint32_t price(int symbol, int highest) const;

    int symbols() const { return symbols_; }
    int distinct() const { return distinct_; }
    int last() const { return last_; }
    uint16_t total() const { return total_; }
    uint16_t escapes() const { return escapes_; }
    uint16_t limit() const { return limit_; }
    bool seen(int s) const { return isSeen(s); }
    uint16_t frequency(int s) const { return counts_.count(s); }
    // For tests: puts the given counts in place (every symbol with a count becomes seen).
    void setCounts(const uint16_t* counts, int n, uint16_t escapes);
    void rescale();

  private:
    ErrorCode reset();
    // The seen symbols are kept as a bit set, so that counting and finding unseen symbols takes
    // one step per 64 symbols.
    bool isSeen(int s) const { return (seen_[s >> 6] >> (s & 63)) & 1; }
    void markSeen(int s) { seen_[s >> 6] |= uint64_t{1} << (s & 63); }
    // The number of symbols below k that have not been seen.
    int unseenBelow(int k) const {
        if (k <= 0) return 0;
        int seen = 0;
        for (int w = 0; w < k >> 6; ++w) seen += __builtin_popcountll(seen_[w]);
        if (k & 63) seen += __builtin_popcountll(seen_[k >> 6] & ((uint64_t{1} << (k & 63)) - 1));
        return k - seen;
    }
    // The unseen symbol with exactly f unseen symbols below it, or -1 when there is none.
    int unseenAt(uint32_t f) const {
        const int words = (symbols_ + 63) >> 6;
        for (int w = 0; w < words; ++w) {
            uint64_t open = ~seen_[w];
            const uint32_t count = static_cast<uint32_t>(__builtin_popcountll(open));
            if (f >= count) {
                f -= count;
                continue;
            }
            for (; f > 0; --f) open &= open - 1;
            const int s = (w << 6) + __builtin_ctzll(open);
            return s < symbols_ ? s : -1;
        }
        return -1;
    }

    template <bool kEncode, class Coder>
    ErrorCode code(Coder& c, int& symbol, int m);

    int symbols_;
    uint16_t firstLimit_, limitStep_, maxLimit_;
    uint16_t limit_ = 0;
    uint16_t total_ = 0;
    uint16_t escapes_ = 0;
    int distinct_ = 0;
    int last_ = 0;
    groups::CountLevels counts_;
    std::unique_ptr<uint64_t[]> seenStorage_;
    uint64_t* seen_ = nullptr;  // one bit per symbol; the bits past N are never set
};

template <bool kEncode, class Coder>
ErrorCode EscapeModel::code(Coder& c, int& symbol, int m) {
    const int n = symbols_;
    if (m > n - 1) m = n - 1;
    if constexpr (kEncode) {
        if (symbol < 0 || symbol > m) return kErrCorruptData;
    }
    if (total_ >= limit_) rescale();

    // Escape decision.
    bool escape;
    if (escapes_ == 0) {
        escape = true;
    } else if (distinct_ != n) {
        if constexpr (kEncode) {
            escape = !isSeen(symbol);
            c.encodeBinary(total_, escapes_, escape);
        } else {
            escape = c.decodeBinary(total_, escapes_) != 0;
        }
    } else {
        escape = false;
    }

    int s;
    if (!escape) {
        if (distinct_ <= 1) {
            s = last_;
            if constexpr (kEncode) {
                if (s != symbol) return kErrCorruptData;
            } else {
                if (s > m) return kErrCorruptData;
            }
        } else {
            const uint16_t t = m == n - 1 ? total_ : m < 0 ? 0 : counts_.below(m + 1);
            if (t == 0) return kErrCorruptData;
            if constexpr (kEncode) {
                s = symbol;
                const uint16_t f = counts_.count(s);
                if (f == 0) return kErrCorruptData;
                c.encode(counts_.below(s), f, t);
            } else {
                const uint32_t f = c.getFrequency(t);
                if (f >= t) return kErrCorruptData;
                uint32_t cum;
                s = counts_.find(f, cum);
                c.removeRange(cum, counts_.count(s), t);
            }
        }
    } else {
        ++escapes_;
        const uint32_t u = m == n - 1 ? static_cast<uint32_t>(n - distinct_)
                                      : 1u + static_cast<uint32_t>(unseenBelow(m));
        if (u == 0) return kErrCorruptData;
        if constexpr (kEncode) {
            s = symbol;
            if (isSeen(s)) return kErrCorruptData;
            c.encode(static_cast<uint32_t>(unseenBelow(s)), 1, u);
        } else {
            const uint32_t f = c.getFrequency(u);
            if (f >= u) return kErrCorruptData;
            s = unseenAt(f);
            if (s < 0) return kErrCorruptData;
            c.removeRange(f, 1, u);
        }
        markSeen(s);
        ++distinct_;
        last_ = s;
    }

    ++total_;
    counts_.add(s, 1);
    symbol = s;
    return kOk;
}

}  // namespace jq
