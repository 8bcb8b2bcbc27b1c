// Filters 2 to 10: byte deltas at a distance of 1 to 9, for data made of fixed-size records.
//
// The compressor replaced every byte by its difference from the byte `distance` places earlier;
// the filter adds the differences back. The history is a ring of the last 16 plain bytes, zero at
// the start of a block and kept across the files of the block. DeltaHistory is shared with the
// writer's forward transform.
#pragma once

#include <cstdint>

#include "coder/stage.h"

namespace jq {

struct DeltaHistory {
    uint8_t history[16] = {};
    int slot = 0;

    // The plain byte `distance` places back.
    uint8_t reference(int distance) const { return history[(slot - distance) & 15]; }
    void push(uint8_t plain) {
        history[slot] = plain;
        slot = (slot + 1) & 15;
    }
    void clear() { *this = DeltaHistory(); }
};

class DeltaFilter final : public FilterStage {
  public:
    DeltaFilter(DecodeStage* source, int distance) : FilterStage(source), distance_(distance) {}

    ErrorCode readByte(int& out) override {
        ErrorCode r = source_->readByte(out);
        uint8_t y = static_cast<uint8_t>(ring_.reference(distance_) + out);
        ring_.push(y);
        out = y;
        return r;
    }
    ErrorCode read(uint8_t* dst, size_t n) override;
    ErrorCode flush() override {
        ring_.clear();
        return source_->flush();
    }

  private:
    int distance_;
    DeltaHistory ring_;
};

}  // namespace jq
