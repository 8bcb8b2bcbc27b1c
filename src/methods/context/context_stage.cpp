#include "methods/context/context_stage.h"

namespace jq {

ErrorCode ContextModelStage::start(RangeDecoder& coder) {
    DecodeStage::start(coder);
    return model_.start(modelSize_, bufferSize_, structured_);
}

ErrorCode ContextModelStage::finish() {
    model_.finish();
    return DecodeStage::finish();
}

// Damaged data can leave the candidate loop without a byte; the model then stays as it was and
// the byte delivered is 0. The file's CRC check reports the damage. (A filter's read-ahead past
// the end of a block decodes such undefined bytes too, so this must not fail the block.)
ErrorCode ContextModelStage::readByte(int& out) {
    ContextDecoderPolicy policy{coder_};
    int v = model_.codeByte(policy, 0);
    out = v < 0 ? 0 : v;
    return kOk;
}

ErrorCode ContextModelStage::read(uint8_t* dst, size_t n) {
    ContextDecoderPolicy policy{coder_};
    for (size_t i = 0; i < n; ++i) {
        int v = model_.codeByte(policy, 0);
        dst[i] = static_cast<uint8_t>(v < 0 ? 0 : v);
    }
    return kOk;
}

}  // namespace jq
