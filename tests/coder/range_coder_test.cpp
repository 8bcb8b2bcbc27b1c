/*
 * Checks the range decoder first on hand-made byte strings, which pin its exact arithmetic, then
 * on streams written by the matching encoder. A decoder is bound to a byte source by start, which
 * loads four bytes; each decoding call then narrows the range and shifts in further bytes as
 * normalising requires. Source positions are compared as well as values, because reading a byte
 * too many or too few would misplace whatever follows the coded data.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "coder/range_decoder.h"
#include "coder/range_encoder.h"

namespace jq {
namespace {

TEST(RangeDecoder, ThreeUniformSymbolsConsumeExactlySixBytes) {
    std::vector<uint8_t> in = {0x41, 0x42, 0x42, 0x7C, 0xBD, 0x00};
    MemorySource src(in);
    RangeDecoder d;
    ASSERT_EQ(d.start(src), 0);
    EXPECT_EQ(src.position(), 4u);
    // The first split leaves low 0x40FFFFBF and range 0x00FFFFFF: the top bytes of low and low +
    // range differ and range is at least 2^16, so nothing is fetched. The second leaves low
    // 0x4141FF7D and range 0xFFFF, whose top bytes agree, so one byte is shifted in.
    EXPECT_EQ(d.uniform(256), 0x41u);
    EXPECT_EQ(src.position(), 4u);
    EXPECT_EQ(d.uniform(256), 0x42u);
    EXPECT_EQ(src.position(), 5u);
    EXPECT_EQ(d.uniform(256), 0x43u);
    EXPECT_EQ(src.position(), 6u);
    EXPECT_EQ(src.overrun(), 0u);
}

TEST(RangeDecoder, BinaryDecisions) {
    std::vector<uint8_t> in = {0xD7, 0xFF, 0xFF, 0xFB};
    MemorySource src(in);
    RangeDecoder d;
    ASSERT_EQ(d.start(src), 0);
    EXPECT_EQ(d.decodeBinary(3, 1), 1);
    EXPECT_EQ(d.decodeBinary(3, 1), 0);
    EXPECT_EQ(d.decodeBinary(1, 1), 1);
    EXPECT_EQ(d.decodeBinary(5, 2), 0);
}

TEST(RangeDecoder, StateAfterFirstSymbolAndForcedShortening) {
    std::vector<uint8_t> in = {0x41, 0, 0, 0, 0, 0, 0, 0};
    MemorySource src(in);
    RangeDecoder d;
    ASSERT_EQ(d.start(src), 0);
    uint32_t v = d.getFrequency(256);
    EXPECT_EQ(v, 65u);
    d.removeRange(65, 1, 256);
    EXPECT_EQ(d.low(), 0x40FFFFBFu);
    EXPECT_EQ(d.range(), 0x00FFFFFFu);
    EXPECT_EQ(src.position(), 4u);

    // Top bytes of low and low + range differ and range is below 2^16: shorten, then shift.
    d.setState(0x40FFFFBF, 0xFFFF, d.code());
    // Range first becomes -low & 0xFFFF = 0x41 and shifts to 0x4100 with low 0xFFFFBF00. That is
    // still below 2^16, so a second round gives 0x410000, two bytes read in all.
    d.normalize();
    EXPECT_EQ(d.low(), 0xFFBF0000u);
    EXPECT_EQ(d.range(), 0x00410000u);
    EXPECT_EQ(src.position(), 6u);
}

class WritingSource : public ByteSource {
public:
    uint8_t getByte() override {
        ++reads;
        return 0;
    }
    int mode() const override { return 1; }
    int reads = 0;
};

TEST(RangeDecoder, StartInWritingModeReadsNothing) {
    WritingSource src;
    RangeDecoder d;
    EXPECT_EQ(d.start(src), 0);
    EXPECT_EQ(src.reads, 0);
    EXPECT_EQ(d.mode(), 1);
}

// Random mixes of every operation: the decoder reads back what the encoder wrote and consumes
// exactly the encoder's bytes.
TEST(RangeCoder, RandomRoundTrip) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        struct Op {
            int kind;
            uint32_t a, b, total, value;
        };
        std::vector<Op> ops;
        for (int i = 0; i < 20000; ++i) {
            Op op{static_cast<int>(rng() % 3), 0, 0, 0, 0};
            if (op.kind == 0) {
                op.a = 1 + rng() % 5000;
                op.b = 1 + rng() % 5000;
                op.value = rng() % 2;
            } else if (op.kind == 1) {
                op.value = rng() % 2;
            } else {
                // Totals stay at or below 65535, so dividing a normalised range, which is at least
                // 2^16, always leaves at least 1 per symbol.
                op.total = 1 + rng() % 65535;
                op.value = rng() % op.total;
            }
            ops.push_back(op);
        }
        VectorSink sink;
        RangeEncoder enc(sink);
        for (const Op& op : ops) {
            if (op.kind == 0) enc.encodeBinary(op.a, op.b, op.value);
            if (op.kind == 1) enc.encodeEven(op.value);
            if (op.kind == 2) enc.encodeUniform(op.value, op.total);
        }
        enc.finish();
        MemorySource src(sink.bytes);
        RangeDecoder dec;
        ASSERT_EQ(dec.start(src), 0);
        // The stream holds no weights or totals, so the same operations must be replayed in the
        // same order.
        for (const Op& op : ops) {
            uint32_t got;
            if (op.kind == 0) got = dec.decodeBinary(op.a, op.b);
            else if (op.kind == 1) got = dec.decodeEven();
            else got = dec.uniform(op.total);
            ASSERT_EQ(got, op.value) << "seed " << seed;
        }
        EXPECT_EQ(src.position(), sink.bytes.size());
        EXPECT_EQ(src.overrun(), 0u);
    }
}

TEST(RangeDecoder, DamagedDataCannotEmptyTheInterval) {
    std::vector<uint8_t> bytes(64, 0);
    MemorySource src(bytes);
    RangeDecoder dec;
    ASSERT_EQ(dec.start(src), kOk);
    // A frequency total above the range leaves nothing of it; renormalising used to shift in
    // bytes forever.
    dec.getFrequency(0x20000);
    dec.removeRange(0, 1);
    EXPECT_GT(dec.range(), 0xFFFFu);
    EXPECT_LE(src.position(), 12u);
    // A zero range stays zero however often it is shifted, and low then equals low + range, so the
    // usual loop condition alone would never end the shifting.
    dec.setState(0x12340000u, 0, 0);
    dec.normalize();
    EXPECT_GT(dec.range(), 0xFFFFu);
}

TEST(RangeCoder, EmptyMessageIsFourBytes) {
    VectorSink sink;
    RangeEncoder enc(sink);
    // These four bytes are what start loads before the first symbol.
    enc.finish();
    EXPECT_EQ(sink.bytes.size(), 4u);
}

}  // namespace
}  // namespace jq
