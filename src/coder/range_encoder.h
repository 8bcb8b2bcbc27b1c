// The carry-less range encoder: the exact counterpart of RangeDecoder. Same interval arithmetic,
// same renormalisation; finish flushes the four bytes of low, so the decoder reads exactly the
// bytes written here.
#pragma once

#include <cstdint>

#include "coder/byte_io.h"

namespace jq {

class RangeEncoder {
  public:
    static constexpr uint32_t kTop = 1u << 24;

    explicit RangeEncoder(ByteSink& sink) : sink_(&sink) {}

    void encodeBinary(uint32_t count0, uint32_t count1, int bit) {
        uint32_t r = range_ / (count0 + count1);
        uint32_t split = r * count0;
        if (bit == 0) {
            range_ = split;
        } else {
            low_ += split;
            range_ = r * count1;
        }
        normalize();
    }

    void encodeEven(int bit) {
        range_ >>= 1;
        if (bit) low_ += range_;
        normalize();
    }

    // Codes the symbol occupying [cumulative, cumulative + frequency) of a table summing to total.
    void encode(uint32_t cumulative, uint32_t frequency, uint32_t total) {
        range_ /= total;
        low_ += cumulative * range_;
        range_ *= frequency;
        normalize();
    }

    void encodeUniform(uint32_t value, uint32_t n) { encode(value, 1, n); }

    // Writes the four bytes that let the decoder resolve the last symbol.
    void finish() {
        for (int i = 0; i < 4; ++i) {
            sink_->putByte(static_cast<uint8_t>(low_ >> 24));
            low_ <<= 8;
        }
    }

    uint64_t bytesWritten() const { return written_; }
    uint32_t low() const { return low_; }
    uint32_t range() const { return range_; }

  private:
    void normalize() {
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= kTop) {
                if (range_ > 0xFFFF) return;
                range_ = (0u - low_) & 0xFFFF;
            }
            sink_->putByte(static_cast<uint8_t>(low_ >> 24));
            ++written_;
            range_ <<= 8;
            low_ <<= 8;
        }
    }

    ByteSink* sink_;
    uint32_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint64_t written_ = 0;
};

}  // namespace jq
