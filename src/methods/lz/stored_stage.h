// StoredStage: method 0. Every byte is one uniform choice among 256 values, with no model.
#pragma once

#include "coder/stage.h"

namespace jq {

class StoredStage : public DecodeStage {
  public:
    // A target above 255 can only come from corrupt data; its low 8 bits are delivered and the
    // file's CRC check reports the damage.
    ErrorCode readByte(int& out) override {
        out = static_cast<int>(coder_->uniform(256) & 0xFF);
        return kOk;
    }
    ErrorCode read(uint8_t* dst, size_t n) override {
        RangeDecoder& c = *coder_;
        for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(c.uniform(256));
        return kOk;
    }
};

}  // namespace jq
