#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "methods/lz/lz2_stage.h"
#include "writer/lz2_encoder.h"
#include "coder/range_encoder.h"

namespace jq {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Bytes& data, int tableSize, int bufferSize, Lz2Encoder::Stats* stats = nullptr,
             size_t chunk = 4096) {
    VectorSink sink;
    RangeEncoder coder(sink);
    Lz2Encoder enc(tableSize, bufferSize);
    EXPECT_EQ(enc.start(coder), kOk);
    for (size_t i = 0; i < data.size(); i += chunk)
        EXPECT_EQ(enc.write(data.data() + i, std::min(chunk, data.size() - i)), kOk);
    if (stats) *stats = enc.stats();
    EXPECT_EQ(enc.finish(), kOk);
    coder.finish();
    return sink.bytes;
}

Bytes decode(const Bytes& coded, int tableSize, int bufferSize, size_t size) {
    MemorySource src(coded);
    RangeDecoder coder;
    EXPECT_EQ(coder.start(src), kOk);
    Lz2Stage stage(tableSize, bufferSize);
    EXPECT_EQ(stage.start(coder), kOk);
    Bytes out(size);
    // Mixed single and bulk reads, as the block decoders do.
    size_t at = 0;
    for (; at < size && at < 1000; ++at) {
        int b;
        EXPECT_EQ(stage.readByte(b), kOk);
        out[at] = static_cast<uint8_t>(b);
    }
    EXPECT_EQ(stage.read(out.data() + at, size - at), kOk);
    EXPECT_EQ(stage.finish(), kOk);
    EXPECT_EQ(src.overrun(), 0u);
    return out;
}

TEST(Lz2Stage, HashTableCapacityAndIndexAlphabet) {
    struct Case {
        int tableSize, hashCapacity, q;
    } cases[] = {{16, 16, 16}, {16384, 528, 1024}, {512, 32, 32}, {1024, 48, 64}};
    for (const Case& c : cases) {
        Lz2Stage stage(c.tableSize, 16384);
        EXPECT_EQ(stage.hashCapacity(), c.hashCapacity);
        EXPECT_EQ(stage.hashIndexes().symbols(), c.q);
    }
    // The hash takes the bytes 2, 3 and 4 places back, not the one just before.
    const uint8_t w[] = {0x12, 0x34, 0x56, 0x99, 0xFF};
    // q = 4: d2 = 0x56, d3 = 0x34, d4 = 0x12: (0x3456 ^ (0x123400 >> 11)) & 0x1FFF.
    EXPECT_EQ(lz2HashOf(w, 4), 0x1610);
    // q = 5: d2 = 0x99, d3 = 0x56, d4 = 0x34: (0x5699 ^ 0x68A) & 0x1FFF; 0xFF is not used.
    EXPECT_EQ(lz2HashOf(w, 5), 0x1013);
}

Bytes textLike(size_t n, uint32_t seed) {
    static const char* words[] = {"the ",    "archive ", "block ", "window ", "match ", "table ",
                                  "hashed ", "context ", "of ",    "and ",    "\n",     "0123 "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const char* w = words[rng() % 12];
        out.insert(out.end(), w, w + std::strlen(w));
        if (rng() % 9 == 0) out.push_back(static_cast<uint8_t>(rng()));
    }
    out.resize(n);
    return out;
}

// Round trips over data of different character at the extreme table sizes, a data set long
// enough for the window to slide several times, and data that leaves no match.
TEST(Lz2Stage, RoundTripsThroughTheEncoder) {
    std::mt19937 rng(11);
    Bytes random(100000);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    Bytes runs(300000);
    for (size_t i = 0; i < runs.size(); ++i) runs[i] = static_cast<uint8_t>((i / 3000) % 3);
    Bytes mixed = textLike(600000, 2);
    Bytes text(mixed.begin(), mixed.begin() + 200000);
    for (size_t i = 0; i < mixed.size(); i += 100000)
        for (size_t j = 0; j < 5000 && i + j < mixed.size(); ++j)
            mixed[i + j] = static_cast<uint8_t>(rng());

    struct Case {
        const char* name;
        const Bytes* data;
        int tableSize, bufferSize;
    } cases[] = {
        {"text, table 16", &mixed, 16, 16384},
        {"text, table 16384", &text, 16384, 524288},
        {"runs, table 256", &runs, 256, 1048576},
        {"random, table 1024", &random, 1024, 32768},
    };
    for (const Case& c : cases) {
        Lz2Encoder::Stats stats;
        Bytes coded = encode(*c.data, c.tableSize, c.bufferSize, &stats);
        EXPECT_TRUE(decode(coded, c.tableSize, c.bufferSize, c.data->size()) == *c.data) << c.name;
        if (c.data != &random) {
            EXPECT_GT(stats.tableMatches, 0u) << c.name;
            EXPECT_GT(stats.hashedMatches, 0u) << c.name;
            EXPECT_LT(coded.size(), c.data->size() / 2) << c.name;
        }
        if (c.data == &mixed) {
            EXPECT_GE(stats.slides, 1u) << c.name;
        }
    }
}

int totalFilled(const Lz2Stage& s, bool hashed) {
    int n = 0;
    for (int x = 0; x < (hashed ? Lz2Stage::kHashContexts : LzStage::kContexts); ++x)
        n += hashed ? s.hashTable(x).filled : s.table(x).filled;
    return n;
}

// Explicit steps: which tables receive which positions and whose hint a match changes. The
// data "abcdefgh" three times sits at window positions 4 to 27.
TEST(Lz2Stage, TablesAfterLiteralsAndMatchesOfEachKind) {
    const std::string text = "abcdefghabcdefghabcdefgh";
    Bytes data(text.begin(), text.end());
    VectorSink sink;
    RangeEncoder coder(sink);
    Lz2Encoder enc(16, 16384);
    ASSERT_EQ(enc.start(coder), kOk);
    ASSERT_EQ(enc.append(data.data(), data.size()), kOk);
    // Positions 4 to 13 as literals (nothing earlier has the contexts of 12 and 13).
    for (int i = 0; i < 10; ++i) ASSERT_EQ(enc.codeStep(0), kOk);
    // Position 14 ('c' after "ab") finds position 6 in its order-2 table: a fresh entry, so
    // length 2 + n; take "cdefgh" (n = 4).
    ASSERT_EQ(enc.codeStep(1, 0, 6), kOk);
    // Position 20 ('a' after "efgh") has the hashed context of position 12: match the final
    // "abcdefgh" from there (n = 6). A step whose bytes differ is refused.
    EXPECT_EQ(enc.codeStep(2, 0, 9), kErrCorruptData);
    ASSERT_EQ(enc.codeStep(2, 0, 8), kOk);
    EXPECT_EQ(enc.end(), 28u);
    ASSERT_EQ(enc.finish(), kOk);
    coder.finish();

    MemorySource src(sink.bytes);
    RangeDecoder dec;
    ASSERT_EQ(dec.start(src), kOk);
    Lz2Stage stage(16, 16384);
    ASSERT_EQ(stage.start(dec), kOk);
    Bytes out(data.size());
    // The first step sees four zero bytes: order-2 table 0 and hashed table 0.
    int b;
    ASSERT_EQ(stage.readByte(b), kOk);
    EXPECT_EQ(stage.table(0).filled, 1);
    EXPECT_EQ(stage.table(0).positions[stage.table(0).entry(0)], 4u);
    EXPECT_EQ(stage.hashTable(0).filled, 1);
    out[0] = static_cast<uint8_t>(b);
    ASSERT_EQ(stage.read(out.data() + 1, out.size() - 1), kOk);
    EXPECT_EQ(out, data);
    // 12 steps put 12 positions into order-2 tables; all 24 positions entered hashed tables.
    EXPECT_EQ(totalFilled(stage, false), 12);
    EXPECT_EQ(totalFilled(stage, true), 24);
    // The order-2 match left hint 6 - 3 on its entry; the new position beside it is fresh.
    const PositionTable& t2 = stage.table(LzStage::contextOf('b', 'a'));
    ASSERT_EQ(t2.filled, 2);
    EXPECT_EQ(t2.positions[t2.entry(0)], 14u);
    EXPECT_EQ(t2.hints[t2.entry(0)], 0);
    EXPECT_EQ(t2.positions[t2.entry(1)], 6u);
    EXPECT_EQ(t2.hints[t2.entry(1)], 3);
    // The hashed match changed the hint of its hashed entry (8 - 3), not that of the order-2
    // entry for the same earlier position; position 20 entered both tables fresh.
    const PositionTable& h = stage.hashTable(lz2HashOf(stage.window(), 20));
    ASSERT_EQ(h.filled, 2);
    EXPECT_EQ(h.positions[h.entry(0)], 20u);
    EXPECT_EQ(h.hints[h.entry(0)], 0);
    EXPECT_EQ(h.positions[h.entry(1)], 12u);
    EXPECT_EQ(h.hints[h.entry(1)], 5);
    const PositionTable& t = stage.table(LzStage::contextOf('h', 'g'));
    ASSERT_EQ(t.filled, 2);
    EXPECT_EQ(t.positions[t.entry(0)], 20u);
    EXPECT_EQ(t.positions[t.entry(1)], 12u);
    EXPECT_EQ(t.hints[t.entry(1)], 0);
    EXPECT_EQ(stage.finish(), kOk);
}

// Coded bytes that no encoder wrote: decoding stops with an error or yields bytes, but never
// reads outside its window or runs away.
TEST(Lz2Stage, GarbageInputEndsCleanly) {
    std::mt19937 rng(9);
    for (int n = 0; n < 20; ++n) {
        Bytes junk(4096);
        for (auto& x : junk) x = static_cast<uint8_t>(rng());
        MemorySource src(junk);
        RangeDecoder coder;
        ASSERT_EQ(coder.start(src), kOk);
        Lz2Stage stage(16 << (n % 10), 16384);
        ASSERT_EQ(stage.start(coder), kOk);
        Bytes out(100000);
        const ErrorCode e = stage.read(out.data(), out.size());
        EXPECT_TRUE(e == kOk || e == kErrCorruptData);
        EXPECT_EQ(stage.finish(), kOk);
    }
}

}  // namespace
}  // namespace jq
