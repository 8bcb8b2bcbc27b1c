// ChoiceModel: a small adaptive model for alphabets of 2 to 8 symbols whose counts are kept
// per context, the context being the last symbols it coded (the last two for order 3).
// Decoding and encoding run the same code (code<>), so both sides adapt identically.
#pragma once

#include <cstdint>

#include "coder/error.h"
#include "coder/price.h"
#include "coder/range_decoder.h"
#include "coder/range_encoder.h"

namespace jq {

class ChoiceModel {
  public:
    static constexpr int kMaxSlots = 2048;

    // alphabet: 2 to 8 symbols; order: 0 to 4, giving 8 * 4^order count slots.
    ChoiceModel(int alphabet, int order)
        : slots_(8 << (2 * (order < 0   ? 0
                            : order > 4 ? 4
                                        : order))),
          alphabet_(alphabet < 2   ? 2
                    : alphabet > 8 ? 8
                                   : alphabet),
          mask_(slots_ - 1) {}

    ErrorCode init(RangeDecoder& coder) {
        coder_ = &coder;
        reset();
        return kOk;
    }
    // Initial counts, for the encoding side (and by init).
    void reset() {
        state_ = 0;
        for (int i = 0; i < slots_; ++i) freq_[i] = 1;
        for (int x = 0; x < slots_ / 8; ++x) {
            totals_[x] = static_cast<uint16_t>(alphabet_);
            limits_[x] = 400;
        }
    }

    int decode() { return code<false>(*coder_, 0); }
    void encode(RangeEncoder& coder, int symbol) { code<true>(coder, symbol); }

    // Estimated cost, in 1/256 bit, of coding symbol in the current context.
    uint32_t price(int symbol) const { return priceAt(state_, symbol); }
    // The same in the context `state`, and the state that coding symbol in it leads to: for an
    // encoder that prices a sequence of choices before coding any.
    uint32_t priceAt(int state, int symbol) const {
        return priceOf(freq_[state + symbol], totals_[state >> 3]);
    }
    int stateAfter(int state, int symbol) const { return ((state + symbol) * 8) & mask_; }

    int state() const { return state_; }
    int context() const { return state_ / 8; }
    uint16_t frequency(int context, int symbol) const { return freq_[8 * context + symbol]; }
    uint16_t total(int context) const { return totals_[context]; }
    uint16_t limit(int context) const { return limits_[context]; }

  private:
    template <bool kEncode, class Coder>
    int code(Coder& c, int symbol) {
        const int x = state_ >> 3;
        const uint16_t* f = freq_ + state_;
        const uint32_t t = totals_[x];
        int s = 0;
        uint32_t cum = 0;
        if constexpr (kEncode) {
            s = symbol;
            for (int j = 0; j < s; ++j) cum += f[j];
            c.encode(cum, f[s], t);
        } else {
            // A target at or above the total lands on the last symbol; nothing to check.
            uint32_t target = c.getFrequency(t);
            while (s < alphabet_ - 1 && target >= f[s]) {
                target -= f[s];
                cum += f[s];
                ++s;
            }
            c.removeRange(cum, f[s], t);
        }
        if (totals_[x] > limits_[x]) {
            uint16_t sum = 0;
            for (int j = 0; j < alphabet_; ++j) {
                freq_[state_ + j] = static_cast<uint16_t>((freq_[state_ + j] + 1) / 2);
                sum = static_cast<uint16_t>(sum + freq_[state_ + j]);
            }
            totals_[x] = sum;
            if (limits_[x] <= 599) limits_[x] = static_cast<uint16_t>(limits_[x] + 25);
        }
        freq_[state_ + s] = static_cast<uint16_t>(freq_[state_ + s] + 5);
        totals_[x] = static_cast<uint16_t>(totals_[x] + 5);
        state_ = stateAfter(state_, s);
        return s;
    }

    int slots_;
    int alphabet_;
    int mask_;
    int state_ = 0;
    RangeDecoder* coder_ = nullptr;
    uint16_t freq_[kMaxSlots] = {};
    uint16_t totals_[kMaxSlots / 8] = {};
    uint16_t limits_[kMaxSlots / 8] = {};
};

}  // namespace jq
