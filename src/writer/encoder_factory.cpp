#include "writer/encoder_factory.h"

#include <vector>

#include "coder/choice_model.h"
#include "coder/literal_model.h"

namespace jq {

namespace {

// Stand-ins until the method encoders arrive: method 0, and method 1 coding literals only
// (every byte through the literal model after a "literal" choice, which any LZ method-1
// decoder reads back).
class PlainStoredEncoder final : public EncodeStage {
public:
    ErrorCode write(const uint8_t* data, size_t n) override {
        for (size_t i = 0; i < n; ++i) coder_->encodeUniform(data[i], 256);
        return kOk;
    }
};

class LiteralOnlyLzEncoder final : public EncodeStage {
public:
    ErrorCode start(RangeEncoder& coder) override {
        EncodeStage::start(coder);
        history_[0] = history_[1] = history_[2] = history_[3] = 0;
        choice_.reset();
        return literals_.startEncoding();
    }
    ErrorCode write(const uint8_t* data, size_t n) override {
        for (size_t i = 0; i < n; ++i) {
            history_[0] = history_[1];
            history_[1] = history_[2];
            history_[2] = history_[3];
            history_[3] = data[i];
            choice_.encode(*coder_, 0);
            ErrorCode e = literals_.encodeLiteral(*coder_, history_ + 3);
            if (e < 0) return e;
        }
        return kOk;
    }
    ErrorCode finish() override { return literals_.finish(); }

private:
    ChoiceModel choice_{2, 3};
    LiteralModel literals_{2048};
    uint8_t history_[4] = {};
};

}  // namespace

std::unique_ptr<EncodeStage> makeLz1Encoder(int, int) {
    return std::make_unique<LiteralOnlyLzEncoder>();
}

std::unique_ptr<EncodeStage> makeMethodEncoder(const BlockEntry& block) {
    switch (block.method) {
        case kMethodStored: return std::make_unique<PlainStoredEncoder>();
        case kMethodLz1: return makeLz1Encoder(block.tableSize, block.bufferSize);
        default: return nullptr;
    }
}

int effectiveFilter(int type, int filter) {
    switch (type) {
        case 1: return kFilterText;
        case 3: return kFilterLineBreaks;
        case 4: return kFilterExe;
        case 6:
        case 7:
        case 8: return kFilterNone;
        case 9:
        case 10:
        case 11: return 4;
        default: return filter;
    }
}

ErrorCode makeEncoderChain(const BlockEntry& block, std::unique_ptr<EncodeStage>& top,
                           const char*& why) {
    top = makeMethodEncoder(block);
    if (!top) {
        why = "this writer has no encoder for the block's method";
        return kErrWriterInput;
    }
    const int filter = effectiveFilter(block.type, block.filter);
    // Filters 0 and 11 to 16 add no stage; 18 adds one only above method 3.
    const bool hasStage = (filter >= kFilterExe && filter <= kFilterDeltaLast) ||
                          filter == kFilterText ||
                          (filter == kFilterLineBreaks && block.method == kMethodContext);
    if (hasStage) {
        top.reset();
        why = "this writer has no encoder for the block's filter";
        return kErrWriterInput;
    }
    return kOk;
}

}  // namespace jq
