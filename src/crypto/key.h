// Password keys and the key check value of encrypted archives.
//
// The key is SHA-1 of the password's characters, cut to the first four state words, each written
// least significant byte first. The header block keeps a check value: the same derivation applied
// to the 16 key bytes. A password is accepted when the key it gives reproduces the check value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coder/error.h"

namespace jq {

inline constexpr int kKeySize = 16;
// The password field holds up to 99 characters of the 8-bit code page.
inline constexpr int kMaxPasswordLength = 99;

// SHA-1 over the bytes; H0 to H3 of the final state, each least significant byte first.
void deriveKey(const uint8_t* bytes, size_t length, uint8_t key[16]);

// The value stored beside an encrypted archive's header: deriveKey over the key itself.
void makeKeyCheck(const uint8_t key[16], uint8_t check[16]);

// True when the key reproduces the stored check value (compared byte for byte).
bool keyMatchesCheck(const uint8_t key[16], const uint8_t check[16]);

// Password entry for every front end (console prompt, -p option, password dialog): derives the
// key from the password's characters (its length, no terminator) and checks it. Returns 0 with
// the key filled in, or kErrBadKey (-528) with the key wiped. The caller wipes its own copy of
// the password afterwards (secureWipe in crypto/wipe.h).
ErrorCode keyFromPassword(const char* password, size_t length, const uint8_t check[16],
                          uint8_t key[16]);

}  // namespace jq
