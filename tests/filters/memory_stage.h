// A bottom stage that hands out bytes from memory, for testing what sits above it.
#pragma once

#include <vector>

#include "coder/stage.h"

namespace jq {

class MemoryStage final : public DecodeStage {
  public:
    explicit MemoryStage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    ErrorCode readByte(int& out) override {
        if (pos_ >= bytes_.size()) {
            out = 0;
            return kErrCorruptData;
        }
        out = bytes_[pos_++];
        return kOk;
    }
    size_t position() const { return pos_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

}  // namespace jq
