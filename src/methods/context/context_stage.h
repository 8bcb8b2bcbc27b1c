// Method 3 at the bottom of a block's chain: each readByte decodes one byte with the context model.
#pragma once

#include <cstdint>

#include "coder/stage.h"
#include "methods/context/context_model.h"

namespace jq {

// The decoding side of the model's coder policy.
struct ContextDecoderPolicy {
    static constexpr bool kDecoding = true;
    RangeDecoder* d;
    int binary(uint32_t count0, uint32_t count1, int) { return d->decodeBinary(count0, count1); }
    uint32_t target(uint32_t total) { return d->getFrequency(total); }
    void narrow(uint32_t cumulative, uint32_t frequency, uint32_t total) {
        d->removeRange(cumulative, frequency, total);
    }
};

class ContextModelStage : public DecodeStage {
  public:
    // modelSize and bufferSize in bytes (1 to 256 MiB, 16 KiB to 16 MiB); structured for block
    // types 4 and 5. Nothing is allocated before start.
    ContextModelStage(uint32_t modelSize, uint32_t bufferSize, bool structured)
        : modelSize_(modelSize), bufferSize_(bufferSize), structured_(structured) {}

    ErrorCode start(RangeDecoder& coder) override;
    ErrorCode finish() override;
    ErrorCode readByte(int& out) override;
    ErrorCode read(uint8_t* dst, size_t n) override;

    const ContextModel& model() const { return model_; }

  private:
    uint32_t modelSize_;
    uint32_t bufferSize_;
    bool structured_;
    ContextModel model_;
};

}  // namespace jq
