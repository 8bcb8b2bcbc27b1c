// The encoding side of a block's chain: a method encoder takes the block's bytes (after the
// filters' forward transforms) and codes them through the block's RangeEncoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coder/error.h"
#include "coder/range_encoder.h"

namespace jq {

class EncodeStage {
  public:
    virtual ~EncodeStage() = default;
    virtual ErrorCode start(RangeEncoder& coder) {
        coder_ = &coder;
        return kOk;
    }
    // Before the bytes of each file of the block: the file's length (the executable filter's
    // forward transform needs it). Stages above another stage pass it on.
    virtual ErrorCode beginFile(uint64_t /*length*/) { return kOk; }
    // Appends bytes to the block; an encoder may hold them back for its match search.
    virtual ErrorCode write(const uint8_t* data, size_t n) = 0;
    // Codes whatever is held back. The RangeEncoder itself is finished by the caller.
    virtual ErrorCode finish() { return kOk; }

  protected:
    RangeEncoder* coder_ = nullptr;
};

}  // namespace jq
