// The encoder of method 3: the context model of methods/context coding known bytes, with the
// text filters' forward transforms in front of it for filters 17 and 18.
#pragma once

#include <cstddef>
#include <cstdint>

#include "methods/context/context_model.h"
#include "writer/encode_stage.h"
#include "writer/text_filter_encoder.h"

namespace jq {

// The encoding side of the model's coder policy.
struct ContextEncoderPolicy {
    static constexpr bool kDecoding = false;
    RangeEncoder* e;
    int binary(uint32_t count0, uint32_t count1, int bit) {
        e->encodeBinary(count0, count1, bit);
        return bit;
    }
    uint32_t target(uint32_t) { return 0; }
    void narrow(uint32_t cumulative, uint32_t frequency, uint32_t total) {
        e->encode(cumulative, frequency, total);
    }
};

class ContextModelEncoder : public EncodeStage {
  public:
    // textFilter: 0 for none, 17 (capital, line breaks, punctuation) or 18 (line breaks only),
    // matching the chain the block decoder builds over method 3.
    ContextModelEncoder(uint32_t modelSize, uint32_t bufferSize, bool structured,
                        int textFilter = 0)
        : modelSize_(modelSize),
          bufferSize_(bufferSize),
          structured_(structured),
          textFilter_(textFilter) {}

    ErrorCode start(RangeEncoder& coder) override;
    ErrorCode write(const uint8_t* data, size_t n) override;
    ErrorCode finish() override;

    const ContextModel& model() const { return model_; }

  private:
    void codeModelByte(int b) {
        ContextEncoderPolicy policy{coder_};
        model_.codeByte(policy, b);
    }
    void codeLineItem(int v, int x, int d);
    void pushLine(int c);

    uint32_t modelSize_;
    uint32_t bufferSize_;
    bool structured_;
    int textFilter_;
    ContextModel model_;
    PunctuationForward punctuation_;
    LineBreakForward lineBreaks_;
    CapitalForward capitals_;
};

}  // namespace jq
