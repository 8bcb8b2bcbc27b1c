// The carry-less range decoder every coded section and block goes through.
//
// 32-bit registers, bytes shifted in at the low end, top threshold 2^24, bottom 2^16.
// All arithmetic wraps modulo 2^32; every rounding here is part of the format.
#pragma once

#include <cstdint>

#include "coder/byte_io.h"
#include "coder/error.h"

namespace jq {

class RangeDecoder {
  public:
    static constexpr uint32_t kTop = 1u << 24;
    static constexpr uint32_t kBottom = 1u << 16;

    // Binds to the source at its current position and reads the first four bytes.
    ErrorCode start(ByteSource& source) {
        source_ = &source;
        mode_ = source.mode();
        low_ = 0;
        range_ = 0xFFFFFFFFu;
        if (mode_ == 1) return kOk;
        code_ = 0;
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | source.getByte();
        return source.lastError();
    }

    ErrorCode finish() { return kOk; }

    // One two-way decision; outcome 0 has weight count0, outcome 1 weight count1.
    int decodeBinary(uint32_t count0, uint32_t count1) {
        uint32_t r = range_ / (count0 + count1);
        range_ = r;
        uint32_t split = r * count0;
        if (code_ - low_ < split) {
            range_ = split;
            normalize();
            return 0;
        }
        low_ += split;
        range_ = r * count1;
        normalize();
        return 1;
    }

    // One bit of probability one half.
    int decodeEven() {
        range_ >>= 1;
        if (code_ - low_ < range_) {
            normalize();
            return 0;
        }
        low_ += range_;
        normalize();
        return 1;
    }

    // First half of a symbol: the target within [0, total) for valid data (not clamped).
    uint32_t getFrequency(uint32_t total) {
        range_ /= total;
        // A total above the range (damaged data) would leave nothing to divide by; the target
        // then lies outside the table, which the caller refuses.
        if (range_ == 0) range_ = 1;
        return (code_ - low_) / range_;
    }

    // Second half: narrow to [cumulative, cumulative + frequency).
    void removeRange(uint32_t cumulative, uint32_t frequency, uint32_t /*total*/ = 0) {
        low_ += cumulative * range_;
        range_ *= frequency;
        normalize();
    }

    // uniform(n): one of n equally likely values.
    uint32_t uniform(uint32_t n) {
        uint32_t v = getFrequency(n);
        removeRange(v, 1, n);
        return v;
    }

    uint32_t code() const { return code_; }
    uint32_t low() const { return low_; }
    uint32_t range() const { return range_; }
    int mode() const { return mode_; }
    ByteSource* source() const { return source_; }

    // For tests of the renormalisation.
    void setState(uint32_t low, uint32_t range, uint32_t code) {
        low_ = low;
        range_ = range;
        code_ = code;
    }
    void normalize() {
        // An empty interval only comes from damaged data (a frequency total above the range, or
        // a frequency of 0): an encoder never leaves one. Widen it, so that decoding runs on to
        // the end of the file and its CRC check instead of shifting in bytes forever.
        if (range_ == 0) range_ = 1;
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= kTop) {
                if (range_ > 0xFFFF) return;
                range_ = (0u - low_) & 0xFFFF;
            }
            code_ = (code_ << 8) | source_->getByte();
            range_ <<= 8;
            low_ <<= 8;
        }
    }

  private:
    uint32_t code_ = 0;
    uint32_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    int mode_ = 0;
    ByteSource* source_ = nullptr;
};

}  // namespace jq
