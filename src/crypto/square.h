// The Square block cipher (128-bit block, 128-bit key, 8 rounds), as its designers published it.
//
// Table-driven and allocation-free. The state is held as four little-endian words: word i holds
// bytes 4i to 4i+3 of the block (one row of the 4 by 4 byte state), byte 4i in the low bits, so
// the tables act on the bytes exactly as the cipher defines them on any host.
#pragma once

#include <cstdint>

namespace jq {

inline constexpr int kSquareRounds = 8;
inline constexpr int kSquareBlockSize = 16;

// Round keys in the form the table-driven rounds use: 9 keys of four words each.
struct SquareKeySchedule {
    uint32_t roundKeys[kSquareRounds + 1][4];
};

// Round keys that undo the standard encryption under the given 16-byte key.
SquareKeySchedule makeDecryptionSchedule(const uint8_t key[16]);
// Round keys for the standard encryption (the archive writer's side).
SquareKeySchedule makeEncryptionSchedule(const uint8_t key[16]);

// One 16-byte block, in place.
void decryptBlock(uint8_t block[16], const SquareKeySchedule& schedule);
void encryptBlock(uint8_t block[16], const SquareKeySchedule& schedule);

// Overwrites a schedule so that no round key is left in memory.
void wipeSchedule(SquareKeySchedule& schedule);

}  // namespace jq
