/*
 * Computes SHA-1 piece by piece. update cuts the input into 64-byte blocks, keeping any remainder
 * in buffer_, and processBlock folds each block into h_. finalize adds the padding and the length,
 * after which state and digest give the result. Another message needs reset first, since finalize
 * leaves h_ and length_ as they are.
 */
#include "crypto/sha1.h"

#include "crypto/wipe.h"

namespace jq {
namespace {

// n must be 1 to 31, because a shift by 32 is undefined; the callers pass 1, 5 and 30.
inline uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

}  // namespace

void Sha1::reset() {
    h_[0] = 0x67452301u;
    h_[1] = 0xEFCDAB89u;
    h_[2] = 0x98BADCFEu;
    h_[3] = 0x10325476u;
    h_[4] = 0xC3D2E1F0u;
    buffered_ = 0;
    length_ = 0;
}

void Sha1::processBlock(const uint8_t* p) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = static_cast<uint32_t>(p[4 * t]) << 24 | static_cast<uint32_t>(p[4 * t + 1]) << 16 |
               static_cast<uint32_t>(p[4 * t + 2]) << 8 | p[4 * t + 3];
    for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        uint32_t temp = rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    secureWipe(w, sizeof w);
}

void Sha1::update(const uint8_t* data, size_t n) {
    length_ += n;
    while (n > 0) {
        // Blocks are hashed straight from the caller's memory only while nothing is buffered;
        // otherwise the earlier bytes have to go first.
        if (buffered_ == 0 && n >= 64) {
            processBlock(data);
            data += 64;
            n -= 64;
            continue;
        }
        size_t take = 64 - buffered_;
        if (take > n) take = n;
        for (size_t i = 0; i < take; ++i) buffer_[buffered_ + i] = data[i];
        buffered_ += take;
        data += take;
        n -= take;
        if (buffered_ == 64) {
            processBlock(buffer_);
            buffered_ = 0;
        }
    }
}

void Sha1::finalize() {
    const uint64_t bits = length_ * 8;
    // update never leaves 64 bytes buffered, so the marker has room.
    buffer_[buffered_++] = 0x80;
    // The length takes the last 8 bytes of a block. With 55 bytes buffered the marker makes 56 and
    // one block is enough; with 56 it makes 57, so this block is filled with zeros and the length
    // goes into a second.
    if (buffered_ > 56) {
        while (buffered_ < 64) buffer_[buffered_++] = 0;
        processBlock(buffer_);
        buffered_ = 0;
    }
    while (buffered_ < 56) buffer_[buffered_++] = 0;
    for (int i = 0; i < 8; ++i) buffer_[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    processBlock(buffer_);
    buffered_ = 0;
    secureWipe(buffer_, sizeof buffer_);
}

void Sha1::digest(uint8_t out[20]) const {
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h_[i] >> (24 - 8 * j));
}

void Sha1::wipe() {
    secureWipe(h_, sizeof h_);
    secureWipe(buffer_, sizeof buffer_);
    buffered_ = 0;
    length_ = 0;
}

}  // namespace jq
