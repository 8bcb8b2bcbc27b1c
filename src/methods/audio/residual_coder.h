// ResidualCoder: codes one prediction residual of the wave model, a signed integer.
//
// A residual is a zero decision, a sign decision, `shift` low bits sent uniformly, and the rest of
// the magnitude from an EscapeModel whose last symbol E escapes to a wider range: for shifts up to
// 3 an unbounded count of 16384-wide steps (even bits) and a uniform part, for larger shifts a
// single uniform value. Both decisions use weights that grow by 3 (zero decision) or 1 (sign)
// and are halved, plus one, once their sum passes 6000.
#pragma once

#include <cstdint>

#include "coder/error.h"
#include "coder/escape_model.h"
#include "methods/audio/coding.h"

namespace jq {

class ResidualCoder {
  public:
    static constexpr uint32_t kWeightLimit = 6000;
    static constexpr uint32_t kStep = 16384;  // width of one escape step for small shifts
    // More escape steps than this would take the magnitude past 2^32: no encoder writes them.
    static constexpr uint32_t kMaxSteps = (1u << 18);

    // The threshold E of the coder with the given shift: the larger of 4096 and 2^(shift + 4).
    static int escapeFor(int shift) { return shift <= 8 ? 4096 : 1 << (shift + 4); }

    ResidualCoder(int shift, int escapeAt)
        : shift_(shift), escapeAt_(escapeAt), magnitudeModel_(escapeAt + 1, 500, 500, 8000) {}

    ErrorCode start(RangeDecoder& coder) {
        reset();
        return magnitudeModel_.start(coder);
    }
    ErrorCode startEncoding() {
        reset();
        return magnitudeModel_.startEncoding();
    }
    void finish() { magnitudeModel_.finish(); }

    int shift() const { return shift_; }
    int escapeAt() const { return escapeAt_; }

    // The largest magnitude a coder with this shift and threshold can carry; 0 when there is no
    // limit (shifts 0 to 3).
    static uint32_t maxMagnitude(int shift, int escapeAt) {
        if (shift <= 3) return 0;
        const uint32_t t = escapeRange(shift, escapeAt);
        return (static_cast<uint32_t>(escapeAt) + t - 1) * (1u << shift) + (1u << shift);
    }
    uint32_t maxMagnitude() const { return maxMagnitude(shift_, escapeAt_); }

    // Codes value (kEncode) or decodes it. The encoder must not pass a magnitude beyond
    // maxMagnitude(); it then gets kErrCorruptData.
    template <bool kEncode, class Coder>
    ErrorCode code(Coder& c, int32_t& value);

    uint32_t zeroWeight() const { return zeroWeight_; }
    uint32_t nonZeroWeight() const { return nonZeroWeight_; }
    uint32_t plusWeight() const { return plusWeight_; }
    uint32_t minusWeight() const { return minusWeight_; }
    const EscapeModel& magnitudeModel() const { return magnitudeModel_; }

  private:
    void reset() {
        zeroWeight_ = 1;
        nonZeroWeight_ = (1u << shift_) + 1;
        plusWeight_ = minusWeight_ = 1;
    }
    // The escape range of shifts above 3.
    static uint32_t escapeRange(int shift, int escapeAt) {
        const int t = (131071 >> shift) - escapeAt + 1;
        return static_cast<uint32_t>(t < 255 ? 255 : t);
    }

    int shift_;
    int escapeAt_;
    uint32_t zeroWeight_ = 1, nonZeroWeight_ = 2;
    uint32_t plusWeight_ = 1, minusWeight_ = 1;
    EscapeModel magnitudeModel_;
};

template <bool kEncode, class Coder>
ErrorCode ResidualCoder::code(Coder& c, int32_t& value) {
    if (zeroWeight_ + nonZeroWeight_ > kWeightLimit) {
        zeroWeight_ = zeroWeight_ / 2 + 1;
        nonZeroWeight_ = nonZeroWeight_ / 2 + 1;
    }
    if (plusWeight_ + minusWeight_ > kWeightLimit) {
        plusWeight_ = plusWeight_ / 2 + 1;
        minusWeight_ = minusWeight_ / 2 + 1;
    }
    if (audio::binary<kEncode>(c, zeroWeight_, nonZeroWeight_, value != 0) == 0) {
        zeroWeight_ += 3;
        value = 0;
        return kOk;
    }
    nonZeroWeight_ += 3;

    const int negative = audio::binary<kEncode>(c, plusWeight_, minusWeight_, value < 0);
    if (negative) {
        ++minusWeight_;
    } else {
        ++plusWeight_;
    }

    // magnitude - 1 = high << shift | low.
    const uint32_t m1 =
        (negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value)) - 1u;
    const uint32_t lowMask = (1u << shift_) - 1u;
    uint32_t low = 0;
    if (shift_ > 0) low = audio::uniform<kEncode>(c, m1 & lowMask, 1u << shift_);

    const uint32_t e = static_cast<uint32_t>(escapeAt_);
    uint32_t high = m1 >> shift_;
    int v = high < e ? static_cast<int>(high) : escapeAt_;
    ErrorCode err = audio::symbol<kEncode>(c, magnitudeModel_, v, escapeAt_);
    if (err < 0) return err;
    if (static_cast<uint32_t>(v) == e) {
        uint32_t extra = high - e;  // encoding only
        uint32_t x;
        if (shift_ <= 3) {
            const uint32_t steps = extra / kStep;
            x = 0;
            for (uint32_t k = 0;; ++k) {
                if (k == kMaxSteps) return kErrCorruptData;
                if (audio::even<kEncode>(c, k < steps) == 0) break;
                x += kStep;
            }
            x += audio::uniform<kEncode>(c, extra % kStep, kStep);
        } else {
            const uint32_t t = escapeRange(shift_, escapeAt_);
            if constexpr (kEncode) {
                if (extra >= t) return kErrCorruptData;
            }
            x = audio::uniform<kEncode>(c, extra, t);
        }
        high = x + e;
    } else {
        high = static_cast<uint32_t>(v);
    }
    if constexpr (!kEncode) {
        const uint32_t magnitude = (high << shift_) + low + 1u;
        value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    }
    return kOk;
}

}  // namespace jq
