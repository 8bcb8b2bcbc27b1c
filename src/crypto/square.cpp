#include "crypto/square.h"

#include <array>

#include "crypto/wipe.h"

namespace jq {
namespace {

// Multiplication in GF(2^8) modulo x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1.
constexpr uint8_t gfMul(uint8_t a, uint8_t b) {
    unsigned r = 0, x = a;
    for (; b; b >>= 1) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= 0x1F5;
    }
    return static_cast<uint8_t>(r);
}

// The multiplicative inverse, a^254 (0 for 0), by square and multiply: few enough steps for
// any compiler's constant evaluation.
constexpr uint8_t gfInverse(uint8_t a) {
    uint8_t result = 1;
    for (unsigned e = 254; e; e >>= 1) {
        if (e & 1) result = gfMul(result, a);
        a = gfMul(a, a);
    }
    return result;
}

constexpr int parity(unsigned v) {
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return static_cast<int>(v & 1);
}

// The S-box: the multiplicative inverse followed by an affine map (bit i of the result is the
// parity of row i of the matrix AND the input) and the constant 0xB1.
constexpr std::array<uint8_t, 256> makeSbox() {
    constexpr uint8_t rows[8] = {0x01, 0x03, 0x05, 0x0F, 0x1F, 0x3D, 0x7B, 0xD6};
    std::array<uint8_t, 256> s{};
    for (unsigned x = 0; x < 256; ++x) {
        uint8_t inv = gfInverse(static_cast<uint8_t>(x));
        unsigned out = 0;
        for (int i = 0; i < 8; ++i) out |= static_cast<unsigned>(parity(rows[i] & inv)) << i;
        s[x] = static_cast<uint8_t>(out ^ 0xB1);
    }
    return s;
}

constexpr std::array<uint8_t, 256> invert(const std::array<uint8_t, 256>& s) {
    std::array<uint8_t, 256> inv{};
    for (unsigned x = 0; x < 256; ++x) inv[s[x]] = static_cast<uint8_t>(x);
    return inv;
}

constexpr std::array<uint8_t, 256> kSbox = makeSbox();
constexpr std::array<uint8_t, 256> kSboxInv = invert(kSbox);

// Coefficients of the row polynomial of the linear step (1, x, x^2, x^3) and of its inverse.
constexpr uint8_t kTheta[4] = {2, 1, 1, 3};
constexpr uint8_t kThetaInv[4] = {14, 9, 13, 11};

constexpr uint32_t rotl8(uint32_t w) {
    return (w << 8) | (w >> 24);
}

// Table k, entry v: the contribution of substituted byte v in column k of a row to that row
// after the linear step. Byte j of the word is sbox(v) times coefficient (j - k) mod 4.
using WordTable = std::array<std::array<uint32_t, 256>, 4>;
constexpr WordTable makeRoundTables(const std::array<uint8_t, 256>& sbox, const uint8_t* coef) {
    WordTable t{};
    for (unsigned v = 0; v < 256; ++v) {
        uint32_t w = 0;
        for (int j = 0; j < 4; ++j) w |= static_cast<uint32_t>(gfMul(sbox[v], coef[j])) << (8 * j);
        for (int k = 0; k < 4; ++k) {
            t[k][v] = w;
            w = rotl8(w);
        }
    }
    return t;
}

constexpr std::array<uint8_t, 256> kIdentity = [] {
    std::array<uint8_t, 256> id{};
    for (unsigned v = 0; v < 256; ++v) id[v] = static_cast<uint8_t>(v);
    return id;
}();

constexpr WordTable kEncTables = makeRoundTables(kSbox, kTheta);
constexpr WordTable kDecTables = makeRoundTables(kSboxInv, kThetaInv);
// The linear step alone, for putting round keys into table form.
constexpr std::array<uint32_t, 256> kThetaTable = makeRoundTables(kIdentity, kTheta)[0];

uint32_t applyToRow(const std::array<uint32_t, 256>& table, uint32_t row) {
    // The tables for columns 1 to 3 are byte rotations of the table for column 0.
    uint32_t r = table[row & 0xFF];
    r ^= rotl8(table[(row >> 8) & 0xFF]);
    r ^= rotl8(rotl8(table[(row >> 16) & 0xFF]));
    r ^= rotl8(rotl8(rotl8(table[row >> 24])));
    return r;
}

uint32_t loadWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void storeWord(uint8_t* p, uint32_t w) {
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}

// The key evolution: 9 round keys from the cipher key, in round order.
void evolveKey(const uint8_t key[16], uint32_t k[kSquareRounds + 1][4]) {
    for (int i = 0; i < 4; ++i) k[0][i] = loadWord(key + 4 * i);
    uint32_t offset = 1;
    for (int t = 1; t <= kSquareRounds; ++t) {
        // Rotation by one byte: bytes b0 b1 b2 b3 become b1 b2 b3 b0.
        uint32_t last = k[t - 1][3];
        k[t][0] = k[t - 1][0] ^ ((last >> 8) | (last << 24)) ^ offset;
        for (int i = 1; i < 4; ++i) k[t][i] = k[t - 1][i] ^ k[t][i - 1];
        offset <<= 1;
    }
}

// One full round: substitution, transposition and linear step through the tables, then the
// round key. Output row i takes its bytes from column i of the input.
inline void fullRound(uint32_t s[4], const WordTable& t, const uint32_t key[4]) {
    uint32_t o[4];
    for (int i = 0; i < 4; ++i) {
        const int sh = 8 * i;
        o[i] = t[0][(s[0] >> sh) & 0xFF] ^ t[1][(s[1] >> sh) & 0xFF] ^ t[2][(s[2] >> sh) & 0xFF] ^
               t[3][(s[3] >> sh) & 0xFF] ^ key[i];
    }
    for (int i = 0; i < 4; ++i) s[i] = o[i];
}

// The last round: substitution and transposition only, then the round key.
inline void lastRound(uint32_t s[4], const std::array<uint8_t, 256>& sbox, const uint32_t key[4]) {
    uint32_t o[4];
    for (int i = 0; i < 4; ++i) {
        const int sh = 8 * i;
        o[i] = (static_cast<uint32_t>(sbox[(s[0] >> sh) & 0xFF]) |
                static_cast<uint32_t>(sbox[(s[1] >> sh) & 0xFF]) << 8 |
                static_cast<uint32_t>(sbox[(s[2] >> sh) & 0xFF]) << 16 |
                static_cast<uint32_t>(sbox[(s[3] >> sh) & 0xFF]) << 24) ^
               key[i];
    }
    for (int i = 0; i < 4; ++i) s[i] = o[i];
}

void runCipher(uint8_t block[16], const SquareKeySchedule& ks, const WordTable& tables,
               const std::array<uint8_t, 256>& sbox) {
    uint32_t s[4];
    for (int i = 0; i < 4; ++i) s[i] = loadWord(block + 4 * i) ^ ks.roundKeys[0][i];
    for (int r = 1; r < kSquareRounds; ++r) fullRound(s, tables, ks.roundKeys[r]);
    lastRound(s, sbox, ks.roundKeys[kSquareRounds]);
    for (int i = 0; i < 4; ++i) storeWord(block + 4 * i, s[i]);
}

}  // namespace

// The cipher applies the inverse linear step to the plaintext before the first key addition and
// a full round (with the linear step) eight times. Moving that step through the key additions
// gives: key k0 in linear-step form, seven rounds with keys theta(k1..k7), a last round without
// the linear step and key k8.
SquareKeySchedule makeEncryptionSchedule(const uint8_t key[16]) {
    SquareKeySchedule ks;
    uint32_t k[kSquareRounds + 1][4];
    evolveKey(key, k);
    for (int t = 0; t < kSquareRounds; ++t)
        for (int i = 0; i < 4; ++i) ks.roundKeys[t][i] = applyToRow(kThetaTable, k[t][i]);
    for (int i = 0; i < 4; ++i) ks.roundKeys[kSquareRounds][i] = k[kSquareRounds][i];
    secureWipe(k, sizeof k);
    return ks;
}

// Decryption runs the same structure backwards: key k8, seven inverse rounds with the plain round
// keys k7 down to k1 (their linear step cancels against the inverse one in the tables), and a
// last inverse round with theta(k0).
SquareKeySchedule makeDecryptionSchedule(const uint8_t key[16]) {
    SquareKeySchedule ks;
    uint32_t k[kSquareRounds + 1][4];
    evolveKey(key, k);
    for (int t = 0; t < kSquareRounds; ++t)
        for (int i = 0; i < 4; ++i) ks.roundKeys[t][i] = k[kSquareRounds - t][i];
    for (int i = 0; i < 4; ++i) ks.roundKeys[kSquareRounds][i] = applyToRow(kThetaTable, k[0][i]);
    secureWipe(k, sizeof k);
    return ks;
}

void encryptBlock(uint8_t block[16], const SquareKeySchedule& schedule) {
    runCipher(block, schedule, kEncTables, kSbox);
}

void decryptBlock(uint8_t block[16], const SquareKeySchedule& schedule) {
    runCipher(block, schedule, kDecTables, kSboxInv);
}

void wipeSchedule(SquareKeySchedule& schedule) {
    secureWipe(&schedule, sizeof schedule);
}

}  // namespace jq
