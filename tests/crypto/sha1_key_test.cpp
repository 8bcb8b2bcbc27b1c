#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/key.h"
#include "crypto/sha1.h"

namespace jq {
namespace {

std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

std::string sha1Hex(const std::string& text, size_t chunk) {
    Sha1 sha;
    for (size_t i = 0; i < text.size(); i += chunk)
        sha.update(reinterpret_cast<const uint8_t*>(text.data()) + i,
                   std::min(chunk, text.size() - i));
    sha.finalize();
    uint8_t d[20];
    sha.digest(d);
    return hex(d, 20);
}

// FIPS 180-1 examples, fed whole and in odd pieces; plus the padding borders (55, 56, 64 bytes).
TEST(Sha1, FipsExamplesAndPaddingBorders) {
    struct Case {
        std::string text, digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha1Hex(c.text, c.text.size() + 1), c.digest) << c.text.size();
        EXPECT_EQ(sha1Hex(c.text, 7), c.digest) << c.text.size();
    }
}

// The key is the digest's first 16 bytes with each group of four reversed.
TEST(DeriveKey, FirstFourStateWordsLeastSignificantByteFirst) {
    uint8_t key[16];
    deriveKey(reinterpret_cast<const uint8_t*>("abc"), 3, key);
    EXPECT_EQ(hex(key, 16), "363e99a96a81064771253eba6cc25078");
    deriveKey(nullptr, 0, key);
    EXPECT_EQ(hex(key, 16), "eea339da0d4b6b5eefbf553290186095");
}

TEST(DeriveKey, PasswordAcceptedOnlyWhenCheckMatches) {
    const char* pw = "Secret pass 1";
    uint8_t key[16], check[16];
    deriveKey(reinterpret_cast<const uint8_t*>(pw), strlen(pw), key);
    makeKeyCheck(key, check);
    uint8_t check2[16];
    deriveKey(key, 16, check2);
    EXPECT_EQ(0, memcmp(check, check2, 16));

    uint8_t got[16];
    EXPECT_EQ(keyFromPassword(pw, strlen(pw), check, got), kOk);
    EXPECT_EQ(0, memcmp(got, key, 16));
    // One letter's case differs: rejected, and the rejected key is not left behind.
    EXPECT_EQ(keyFromPassword("secret pass 1", 13, check, got), kErrBadKey);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 16), std::vector<uint8_t>(16, 0));

    // The empty password is a password like any other: the key of zero bytes.
    uint8_t emptyKey[16], emptyCheck[16];
    deriveKey(nullptr, 0, emptyKey);
    makeKeyCheck(emptyKey, emptyCheck);
    EXPECT_EQ(keyFromPassword("", 0, emptyCheck, got), kOk);
    EXPECT_EQ(keyFromPassword("", 0, check, got), kErrBadKey);
}

}  // namespace
}  // namespace jq
