/*
 * Runs a block's bytes through the forward text filters into the context model, which codes them
 * with the block's RangeEncoder. Filter 17 chains punctuation, line breaks and capitals in that
 * order, 18 uses line breaks alone, and other values feed the model directly.
 */
#include "writer/context_encoder.h"

namespace jq {

ErrorCode ContextModelEncoder::start(RangeEncoder& coder) {
    EncodeStage::start(coder);
    // Fresh filter states keep anything from an earlier block out of this one.
    punctuation_ = PunctuationForward{};
    lineBreaks_ = LineBreakForward{};
    capitals_ = CapitalForward{};
    return model_.start(modelSize_, bufferSize_, structured_);
}

// One byte as the line-break filter pulls it: the model's byte (capital-escaped for filter 17)
// comes first, then the decision, if this byte costs one.
void ContextModelEncoder::codeLineItem(int v, int x, int d) {
    if (textFilter_ == 17)
        capitals_.push(v, [this](int b) { codeModelByte(b); });
    else
        codeModelByte(v);
    // x indexes the keep and wrap counts, so kNoDecision must be ruled out first.
    if (x != LineBreakState::kNoDecision) {
        const LineBreakState& st = lineBreaks_.state();
        coder_->encodeBinary(st.keep[x], st.wrap[x], d);
    }
}

void ContextModelEncoder::pushLine(int c) {
    lineBreaks_.push(c, [this](int v, int x, int d) { codeLineItem(v, x, d); });
}

ErrorCode ContextModelEncoder::write(const uint8_t* data, size_t n) {
    if (textFilter_ == 17) {
        for (size_t i = 0; i < n; ++i) punctuation_.push(data[i], [this](int c) { pushLine(c); });
    } else if (textFilter_ == 18) {
        for (size_t i = 0; i < n; ++i) pushLine(data[i]);
    } else {
        for (size_t i = 0; i < n; ++i) codeModelByte(data[i]);
    }
    return kOk;
}

ErrorCode ContextModelEncoder::finish() {
    // Flush in chain order: what one filter releases still passes through the later ones, so the
    // model finishes last.
    if (textFilter_ == 17) punctuation_.finish([this](int c) { pushLine(c); });
    if (textFilter_ == 17 || textFilter_ == 18)
        lineBreaks_.finish([this](int v, int x, int d) { codeLineItem(v, x, d); });
    if (textFilter_ == 17) capitals_.finish([this](int b) { codeModelByte(b); });
    model_.finish();
    return kOk;
}

}  // namespace jq
