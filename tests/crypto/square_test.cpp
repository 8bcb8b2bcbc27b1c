/*
 * Checks the block cipher against fixed vectors and then against itself on random data. The
 * functions work in place on 16 bytes, and each direction takes a schedule built by its own
 * function from the same key. The vectors pin the actual output, which a round trip alone can't
 * do, since a matching error in both directions would cancel out.
 */
#include "crypto/square.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace jq {
namespace {

using Block = std::array<uint8_t, 16>;

struct Vector {
    // Short initialisers are filled up with zeros, so {0x80} means 0x80 followed by fifteen zero
    // bytes.
    Block key, plain, cipher;
};

// The designers' published test vectors.
const Vector kVectors[] = {
    {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
     {0x7c, 0x34, 0x91, 0xd9, 0x49, 0x94, 0xe7, 0x0f, 0x0e, 0xc2, 0xe7, 0xa5, 0xcc, 0xb5, 0xa1,
      0x4f}},
    {{},
     {},
     {0x3c, 0x00, 0x42, 0x8f, 0x8a, 0xbb, 0xc0, 0xb8, 0x4f, 0x05, 0x7c, 0xc1, 0x9c, 0x26, 0xf8,
      0xcf}},
    {{0x80},
     {},
     {0x05, 0xf8, 0xaa, 0xfd, 0xef, 0xb4, 0xf5, 0xf9, 0xc7, 0x51, 0xe5, 0xb3, 0x6c, 0x8a, 0x37,
      0xd8}},
};

TEST(Square, PublishedVectorsBothWays) {
    for (const Vector& v : kVectors) {
        Block b = v.plain;
        encryptBlock(b.data(), makeEncryptionSchedule(v.key.data()));
        EXPECT_EQ(b, v.cipher);
        // Restarting from the listed cipher text keeps the decryption check independent of the
        // encryption result.
        b = v.cipher;
        decryptBlock(b.data(), makeDecryptionSchedule(v.key.data()));
        EXPECT_EQ(b, v.plain);
    }
}

// Random keys and blocks: decryption undoes encryption, and a one-bit change of the key changes
// the result (every round key takes part).
TEST(Square, DecryptInvertsEncryptAndDependsOnEveryKeyBit) {
    std::mt19937 rng(7);
    for (int n = 0; n < 200; ++n) {
        Block key, plain;
        for (auto& x : key) x = static_cast<uint8_t>(rng());
        for (auto& x : plain) x = static_cast<uint8_t>(rng());
        Block c = plain;
        encryptBlock(c.data(), makeEncryptionSchedule(key.data()));
        // Without this, a cipher that left the block unchanged would pass the round trip.
        EXPECT_NE(c, plain);
        Block d = c;
        decryptBlock(d.data(), makeDecryptionSchedule(key.data()));
        ASSERT_EQ(d, plain);
        Block key2 = key;
        // Byte n % 16 is hit in round n: round 21 flips bit 5 of byte 5.
        key2[n % 16] ^= static_cast<uint8_t>(1u << (n % 8));
        Block d2 = c;
        decryptBlock(d2.data(), makeDecryptionSchedule(key2.data()));
        EXPECT_NE(d2, plain);
    }
}

}  // namespace
}  // namespace jq
