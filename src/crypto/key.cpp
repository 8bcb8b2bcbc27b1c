/*
 * Turns a password into a 16-byte key with SHA-1 and accepts it only if a second derivation, over
 * that key, reproduces the stored check.
 */
#include "crypto/key.h"

#include "crypto/sha1.h"
#include "crypto/wipe.h"

namespace jq {

void deriveKey(const uint8_t* bytes, size_t length, uint8_t key[16]) {
    Sha1 sha;
    sha.update(bytes, length);
    sha.finalize();
    const uint32_t* h = sha.state();
    // A state word 0x67452301 is stored as the bytes 01 23 45 67; h[4] is left out.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) key[4 * i + j] = static_cast<uint8_t>(h[i] >> (8 * j));
}

void makeKeyCheck(const uint8_t key[16], uint8_t check[16]) {
    deriveKey(key, kKeySize, check);
}

bool keyMatchesCheck(const uint8_t key[16], const uint8_t check[16]) {
    uint8_t expected[16];
    makeKeyCheck(key, expected);
    bool same = true;
    // The loop runs to the end even after a mismatch, so its length does not show where the bytes
    // differ.
    for (int i = 0; i < kKeySize; ++i) same &= expected[i] == check[i];
    secureWipe(expected, sizeof expected);
    return same;
}

ErrorCode keyFromPassword(const char* password, size_t length, const uint8_t check[16],
                          uint8_t key[16]) {
    deriveKey(reinterpret_cast<const uint8_t*>(password), length, key);
    if (keyMatchesCheck(key, check)) return kOk;
    secureWipe(key, kKeySize);
    return kErrBadKey;
}

}  // namespace jq
