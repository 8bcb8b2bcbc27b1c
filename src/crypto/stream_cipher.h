// Writing the enciphered stretches of an archive (its catalogue, its block table and each block's
// coded data): whole 16-byte blocks, each enciphered on its own with the same key.
//
// Byte order: the reading stream hands a deciphered block out as four 32-bit words, word w made
// of deciphered bytes 4w to 4w+3 with byte 4w+3 most significant, each word most significant byte
// first. So the bytes of a stretch come out of each block in the order
// 3 2 1 0 7 6 5 4 11 10 9 8 15 14 13 12, and are put into the block in that order here.
#pragma once

#include <cstdint>

#include "coder/byte_io.h"
#include "crypto/square.h"

namespace jq {

// The writer's side: takes a stretch's bytes in stream order and writes whole enciphered blocks.
class StretchEncipherer {
  public:
    explicit StretchEncipherer(const uint8_t key[16]);
    ~StretchEncipherer();
    StretchEncipherer(const StretchEncipherer&) = delete;
    StretchEncipherer& operator=(const StretchEncipherer&) = delete;

    void putByte(uint8_t b, ByteSink& out);
    // Completes the last block with zero filler and writes it; the next stretch starts a new block.
    void endStretch(ByteSink& out);

  private:
    SquareKeySchedule schedule_;
    uint8_t block_[16];
    int filled_ = 0;
};

// A ByteSink that enciphers everything written to it into another sink, as one stretch.
class EncipheringSink final : public ByteSink {
  public:
    EncipheringSink(const uint8_t key[16], ByteSink& out) : cipher_(key), out_(out) {}
    void putByte(uint8_t b) override { cipher_.putByte(b, out_); }
    void endStretch() { cipher_.endStretch(out_); }

  private:
    StretchEncipherer cipher_;
    ByteSink& out_;
};

}  // namespace jq
