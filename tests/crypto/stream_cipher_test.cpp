#include "crypto/stream_cipher.h"

#include <gtest/gtest.h>

#include <vector>

namespace jq {
namespace {

// Reads a stretch the way the archive stream does: words from deciphered blocks, bytes of each
// word most significant first.
std::vector<uint8_t> readStretch(StretchDecipherer& d, const std::vector<uint8_t>& raw,
                                 size_t count, size_t& consumed) {
    std::vector<uint8_t> out;
    uint32_t word = 0;
    int left = 0;
    while (out.size() < count) {
        if (left == 0) {
            if (d.needsBlock()) {
                d.loadBlock(raw.data() + consumed);
                consumed += 16;
            }
            word = d.nextWord();
            left = 4;
        }
        out.push_back(static_cast<uint8_t>(word >> (8 * --left)));
    }
    return out;
}

TEST(StretchCipher, ByteOrderWithinDeciphered) {
    const uint8_t key[16] = {0x80};
    uint8_t plain[16];
    for (int i = 0; i < 16; ++i) plain[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t raw[16];
    std::copy(plain, plain + 16, raw);
    encryptBlock(raw, makeEncryptionSchedule(key));

    StretchDecipherer d;
    d.setKey(key);
    std::vector<uint8_t> rawv(raw, raw + 16);
    size_t consumed = 0;
    std::vector<uint8_t> got = readStretch(d, rawv, 16, consumed);
    const int order[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], plain[order[i]]) << i;
}

// Two stretches written back to back, the first ending one byte into its second block: the first
// takes two whole blocks, the second starts with a fresh block right after them.
TEST(StretchCipher, StretchEndingOneByteIntoBlockConsumesWholeBlock) {
    const uint8_t key[16] = {1, 2, 3};
    std::vector<uint8_t> a(17), b(5);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xF0 + i);

    VectorSink sink;
    EncipheringSink enc(key, sink);
    for (uint8_t x : a) enc.putByte(x);
    enc.endStretch();
    EXPECT_EQ(sink.bytes.size(), 32u);
    for (uint8_t x : b) enc.putByte(x);
    enc.endStretch();
    ASSERT_EQ(sink.bytes.size(), 48u);

    StretchDecipherer d;
    d.setKey(key);
    size_t consumed = 0;
    EXPECT_EQ(readStretch(d, sink.bytes, a.size(), consumed), a);
    EXPECT_EQ(consumed, 32u);
    // One byte of the second block's first word was handed out; the rest of that word is the
    // stream's business, the other three words are dropped here.
    EXPECT_EQ(d.dropRest(), 12);
    EXPECT_TRUE(d.needsBlock());
    EXPECT_EQ(readStretch(d, sink.bytes, b.size(), consumed), b);
    EXPECT_EQ(consumed, 48u);
    EXPECT_EQ(d.dropRest(), 8);
    EXPECT_EQ(d.dropRest(), 0);
}

}  // namespace
}  // namespace jq
