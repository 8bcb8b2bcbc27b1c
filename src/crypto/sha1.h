// SHA-1 (FIPS 180-1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace jq {

class Sha1 {
  public:
    Sha1() { reset(); }
    ~Sha1() { wipe(); }
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void reset();
    void update(const uint8_t* data, size_t n);
    // Pads and processes the last block; state() then holds H0 to H4.
    void finalize();
    const uint32_t* state() const { return h_; }
    // The standard 20-byte digest, H0 first, each word most significant byte first.
    void digest(uint8_t out[20]) const;
    // Clears the state and any buffered input.
    void wipe();

  private:
    void processBlock(const uint8_t* p);

    uint32_t h_[5];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t length_ = 0;
};

}  // namespace jq
