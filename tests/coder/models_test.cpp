#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "coder/choice_model.h"
#include "coder/escape_model.h"
#include "coder/literal_model.h"
#include "coder/range_decoder.h"
#include "coder/range_encoder.h"

namespace jq {
namespace {

// Bytes that a RangeEncoder writes for a list of raw operations, so that a model's decode can be
// checked against the exact operations it must perform.
struct Raw {
    enum Kind { kBinary, kSymbol } kind;
    uint32_t a, b, c;  // binary: count0, count1, bit; symbol: cumulative, frequency, total
};
std::vector<uint8_t> encodeRaw(const std::vector<Raw>& ops) {
    VectorSink sink;
    RangeEncoder enc(sink);
    for (const Raw& op : ops) {
        if (op.kind == Raw::kBinary) {
            enc.encodeBinary(op.a, op.b, static_cast<int>(op.c));
        } else {
            enc.encode(op.a, op.b, op.c);
        }
    }
    enc.finish();
    return sink.bytes;
}

// Replays the raw operations on a second decoder; the model's decoder must be in the same state.
void expectSameState(const RangeDecoder& model, const std::vector<uint8_t>& bytes,
                     const std::vector<Raw>& ops) {
    MemorySource src(bytes);
    RangeDecoder ref;
    ref.start(src);
    for (const Raw& op : ops) {
        if (op.kind == Raw::kBinary) {
            EXPECT_EQ(ref.decodeBinary(op.a, op.b), static_cast<int>(op.c));
        } else {
            EXPECT_EQ(ref.getFrequency(op.c), op.a);
            ref.removeRange(op.a, op.b, op.c);
        }
    }
    EXPECT_EQ(model.low(), ref.low());
    EXPECT_EQ(model.range(), ref.range());
    EXPECT_EQ(model.code(), ref.code());
}

TEST(EscapeModel, FirstDecodeIsUniformThenOneEvenDecision) {
    // First symbol: no decision, uniform(N). Second: decodeBinary(1, 1); outcome 0 repeats it.
    const std::vector<Raw> ops = {{Raw::kSymbol, 0x41, 1, 256}, {Raw::kBinary, 1, 1, 0}};
    const std::vector<uint8_t> bytes = encodeRaw(ops);
    MemorySource src(bytes);
    RangeDecoder d;
    ASSERT_EQ(d.start(src), kOk);
    EscapeModel m(256, 2000, 200, 8000);
    ASSERT_EQ(m.start(d), kOk);
    int s = -1;
    ASSERT_EQ(m.decode(s, 255), kOk);
    EXPECT_EQ(s, 0x41);
    EXPECT_EQ(m.total(), 1);
    EXPECT_EQ(m.escapes(), 1);
    EXPECT_EQ(m.distinct(), 1);
    ASSERT_EQ(m.decode(s, 255), kOk);
    EXPECT_EQ(s, 0x41);
    EXPECT_EQ(m.frequency(0x41), 2);
    expectSameState(d, bytes, ops);

    // The bytes of the uniform-choice vector decode the same way.
    const std::vector<uint8_t> abc = {0x41, 0x42, 0x42, 0x7C, 0xBD, 0x00};
    MemorySource src2(abc);
    RangeDecoder d2;
    d2.start(src2);
    EscapeModel m2(256, 2000, 200, 8000);
    m2.start(d2);
    ASSERT_EQ(m2.decode(s, 1000), kOk);  // highest above N - 1 is clamped
    EXPECT_EQ(s, 0x41);
}

TEST(EscapeModel, RescaleHalvesRoundingUpAndGrowsLimit) {
    EscapeModel m(4, 1200, 250, 8000);
    ASSERT_EQ(m.startEncoding(), kOk);
    const uint16_t counts[4] = {5, 2, 1, 0};
    m.setCounts(counts, 4, 3);
    m.rescale();
    EXPECT_EQ(m.frequency(0), 3);
    EXPECT_EQ(m.frequency(1), 1);
    EXPECT_EQ(m.frequency(2), 1);
    EXPECT_EQ(m.frequency(3), 0);
    EXPECT_EQ(m.total(), 5);
    EXPECT_EQ(m.escapes(), 2);
    EXPECT_EQ(m.limit(), 1450);
    EXPECT_EQ(m.distinct(), 3);
}

TEST(EscapeModel, LimitStopsAfterPassingMaximum) {
    struct Case {
        uint16_t first, step, final;
    };
    for (const Case c : {Case{1200, 250, 8200}, Case{1200, 230, 8100}, Case{2000, 200, 8000},
                         Case{500, 500, 8000}}) {
        EscapeModel m(16, c.first, c.step, 8000);
        m.startEncoding();
        for (int i = 0; i < 100; ++i) m.rescale();
        EXPECT_EQ(m.limit(), c.final) << c.first << "/" << c.step;
    }
}

TEST(EscapeModel, RestrictedEscapeCountsHighestAsOne) {
    // Symbols 1 and 3 seen; highest 3: U = 1 + unseen among 0..2 = 3. Index U - 1 = 2 selects the
    // first unseen symbol above the highest, 4.
    EscapeModel m(8, 1200, 250, 8000);
    m.startEncoding();
    const uint16_t counts[8] = {0, 1, 0, 1};
    m.setCounts(counts, 8, 2);
    const std::vector<Raw> ops = {{Raw::kBinary, 2, 2, 1}, {Raw::kSymbol, 2, 1, 3}};
    const std::vector<uint8_t> bytes = encodeRaw(ops);
    MemorySource src(bytes);
    RangeDecoder d;
    d.start(src);
    // start() would empty the model; bind the coder by starting a copy of the same state.
    EscapeModel dm(8, 1200, 250, 8000);
    dm.start(d);
    dm.setCounts(counts, 8, 2);
    int s = -1;
    ASSERT_EQ(dm.decode(s, 3), kOk);
    EXPECT_EQ(s, 4);
    EXPECT_EQ(dm.escapes(), 3);
    expectSameState(d, bytes, ops);
}

TEST(EscapeModel, CorruptTargetsAreReported) {
    // 0xFF... makes every target equal to its total.
    const std::vector<uint8_t> ff(16, 0xFF);
    {
        MemorySource src(ff);
        RangeDecoder d;
        d.start(src);
        EscapeModel m(256, 2000, 200, 8000);
        m.start(d);
        int s;
        EXPECT_EQ(m.decode(s, 9), kErrCorruptData);  // escape index at or above U
    }
    {
        // A seen symbol decoded from a restricted total of 0 (highest -1) is corrupt.
        EscapeModel m(8, 1200, 250, 8000);
        MemorySource src(ff);
        RangeDecoder d;
        d.start(src);
        m.start(d);
        const uint16_t counts[8] = {0, 1, 1};
        m.setCounts(counts, 8, 1);
        int s;
        // The decision with all-ones code bits is an escape; U = 1 for highest -1; target 1.
        EXPECT_EQ(m.decode(s, -1), kErrCorruptData);
    }
}

// Random symbols under random highest symbols, for several alphabet shapes (2^k and 2^k + 1):
// the decoder reproduces every symbol and ends in the encoder's model state.
TEST(EscapeModel, RandomRoundTrip) {
    struct Case {
        int n;
        uint16_t first, step;
    };
    for (const Case c : {Case{
                             1,
                             1200,
                             230,
                         },
                         Case{2, 1200, 230}, Case{16, 1200, 230}, Case{17, 500, 500},
                         Case{1024, 1200, 250}, Case{4096, 2000, 200}}) {
        std::mt19937 rng(c.n);
        std::vector<std::pair<int, int>> syms;  // symbol, highest
        EscapeModel enc(c.n, c.first, c.step, 8000);
        enc.startEncoding();
        VectorSink sink;
        RangeEncoder re(sink);
        for (int i = 0; i < 30000; ++i) {
            const int highest = rng() % 4 == 0 ? c.n - 1 : static_cast<int>(rng() % c.n);
            // Skewed symbols so that counts grow and rescale.
            int s = static_cast<int>(rng() % (1 + rng() % (highest + 1)));
            syms.emplace_back(s, highest);
            ASSERT_EQ(enc.encode(re, s, highest), kOk);
        }
        re.finish();
        MemorySource src(sink.bytes);
        RangeDecoder d;
        d.start(src);
        EscapeModel dec(c.n, c.first, c.step, 8000);
        dec.start(d);
        for (const auto& [s, highest] : syms) {
            int got = -1;
            ASSERT_EQ(dec.decode(got, highest), kOk);
            ASSERT_EQ(got, s);
        }
        EXPECT_EQ(dec.total(), enc.total());
        EXPECT_EQ(dec.limit(), enc.limit());
        EXPECT_GT(dec.limit(), c.first) << "the run must reach a rescale";
        EXPECT_EQ(src.position(), sink.bytes.size());
        EXPECT_EQ(src.overrun(), 0u);
    }
}

TEST(ChoiceModel, FirstDecodeAndUpdate) {
    const std::vector<Raw> ops = {{Raw::kSymbol, 0, 1, 2}, {Raw::kSymbol, 6, 1, 7}};
    const std::vector<uint8_t> bytes = encodeRaw(ops);
    MemorySource src(bytes);
    RangeDecoder d;
    d.start(src);
    ChoiceModel m(2, 3);
    m.init(d);
    EXPECT_EQ(m.decode(), 0);
    EXPECT_EQ(m.frequency(0, 0), 6);
    EXPECT_EQ(m.frequency(0, 1), 1);
    EXPECT_EQ(m.context(), 0);
    EXPECT_EQ(m.decode(), 1);
    EXPECT_EQ(m.context(), 1);  // 8 * 0 + 1
    expectSameState(d, bytes, ops);
}

TEST(ChoiceModel, HalvesOnThe81stDecode) {
    ChoiceModel enc(2, 3);
    enc.reset();
    VectorSink sink;
    RangeEncoder re(sink);
    for (int i = 0; i < 81; ++i) enc.encode(re, 0);
    re.finish();
    MemorySource src(sink.bytes);
    RangeDecoder d;
    d.start(src);
    ChoiceModel m(2, 3);
    m.init(d);
    for (int i = 0; i < 80; ++i) ASSERT_EQ(m.decode(), 0);
    EXPECT_EQ(m.frequency(0, 0), 401);
    EXPECT_EQ(m.total(0), 402);
    EXPECT_EQ(m.limit(0), 400);
    EXPECT_EQ(m.decode(), 0);
    EXPECT_EQ(m.frequency(0, 0), 206);
    EXPECT_EQ(m.frequency(0, 1), 1);
    EXPECT_EQ(m.total(0), 207);
    EXPECT_EQ(m.limit(0), 425);
}

TEST(ChoiceModel, ContextIsLastTwoSymbolsAndLimitStopsAt600) {
    std::mt19937 rng(7);
    ChoiceModel enc(3, 3);
    enc.reset();
    VectorSink sink;
    RangeEncoder re(sink);
    std::vector<int> syms;
    for (int i = 0; i < 50000; ++i) {
        const int s = rng() % 10 < 7 ? 0 : static_cast<int>(rng() % 3);
        syms.push_back(s);
        enc.encode(re, s);
    }
    re.finish();
    MemorySource src(sink.bytes);
    RangeDecoder d;
    d.start(src);
    ChoiceModel m(3, 3);
    m.init(d);
    for (size_t i = 0; i < syms.size(); ++i) {
        ASSERT_EQ(m.decode(), syms[i]);
        if (i >= 1) {
            ASSERT_EQ(m.context(), 8 * syms[i - 1] + syms[i]);
        }
    }
    EXPECT_EQ(m.limit(0), 600);
}

TEST(LiteralModel, ContextSelection) {
    LiteralModel m(2048);
    const uint8_t bytes[] = {0x40, 0xC0, 0x41, 0};
    EXPECT_EQ(m.contextOf(bytes + 3), 0x741);
    LiteralModel small(100);  // rounded up to 128
    EXPECT_EQ(small.contextCount(), 128);
    EXPECT_EQ(small.contextOf(bytes + 3), 0x41);
}

TEST(LiteralModel, FirstAndSecondLiteral) {
    // First: uniform(256) with no decision. Second, in another context: the context escapes
    // without a decision and order 0 decides with decodeBinary(1, 1); outcome 1 goes to the
    // uniform level, now over 255 values.
    const std::vector<Raw> ops = {
        {Raw::kSymbol, 0x41, 1, 256}, {Raw::kBinary, 1, 1, 1}, {Raw::kSymbol, 0x41, 1, 255}};
    const std::vector<uint8_t> bytes = encodeRaw(ops);
    MemorySource src(bytes);
    RangeDecoder d;
    d.start(src);
    LiteralModel m(2048);
    ASSERT_EQ(m.start(d), kOk);
    uint8_t window[8] = {0, 0, 0, 0};
    ASSERT_EQ(m.decodeLiteral(window + 4), kOk);
    EXPECT_EQ(window[4], 0x41);
    EXPECT_EQ(m.total0(), 1);
    EXPECT_EQ(m.escapes0(), 1);
    EXPECT_EQ(m.singles0(), 1);
    EXPECT_EQ(m.distinct0(), 1);
    const LiteralContext& k = m.context(0);
    EXPECT_EQ(k.total, 1);
    EXPECT_EQ(k.escapes, 1);
    EXPECT_EQ(k.distinct, 1);
    EXPECT_TRUE(k.isKnown(0x41));
    ASSERT_EQ(m.decodeLiteral(window + 5), kOk);
    EXPECT_EQ(window[5], 0x42);  // index 0x41 among the values other than 0x41
    expectSameState(d, bytes, ops);
    EXPECT_EQ(m.context(0x41).distinct, 1);
}

TEST(LiteralModel, CorruptUniformTarget) {
    const std::vector<uint8_t> ff(8, 0xFF);
    MemorySource src(ff);
    RangeDecoder d;
    d.start(src);
    LiteralModel m(2048);
    m.start(d);
    uint8_t window[8] = {};
    EXPECT_EQ(m.decodeLiteral(window + 4), kErrCorruptData);
}

// Round trip of a byte sequence through encodeLiteral and decodeLiteral; returns the decoder.
void literalRoundTrip(const std::vector<uint8_t>& data, LiteralModel& dec) {
    std::vector<uint8_t> buf(3, 0);
    buf.insert(buf.end(), data.begin(), data.end());
    LiteralModel enc(2048);
    ASSERT_EQ(enc.startEncoding(), kOk);
    VectorSink sink;
    RangeEncoder re(sink);
    for (size_t i = 3; i < buf.size(); ++i) ASSERT_EQ(enc.encodeLiteral(re, &buf[i]), kOk);
    re.finish();
    MemorySource src(sink.bytes);
    RangeDecoder d;
    d.start(src);
    ASSERT_EQ(dec.start(d), kOk);
    std::vector<uint8_t> out(buf.size(), 0);
    for (size_t i = 3; i < out.size(); ++i) {
        ASSERT_EQ(dec.decodeLiteral(&out[i]), kOk);
        ASSERT_EQ(out[i], buf[i]) << i;
    }
    EXPECT_EQ(dec.singles0(), enc.singles0());
    EXPECT_EQ(src.position(), sink.bytes.size());
}

TEST(LiteralModel, RoundTripTextAndRandom) {
    std::mt19937 rng(3);
    std::vector<uint8_t> data;
    const char* words[] = {"the ",    "quick ", "brown ", "fox ",
                           "jumps\n", "over ",  "lazy ",  "dog. "};
    for (int i = 0; i < 40000; ++i) {
        for (const char* c = words[rng() % 8]; *c; ++c) data.push_back(static_cast<uint8_t>(*c));
    }
    for (int i = 0; i < 40000; ++i) data.push_back(static_cast<uint8_t>(rng()));
    LiteralModel dec(2048);
    literalRoundTrip(data, dec);
    // Every context that saw many bytes has rescaled: limits reach their final value.
    EXPECT_EQ(dec.limit0(), 1200);
    bool sawFinal = false;
    for (int x = 0; x < 2048; ++x) sawFinal |= dec.context(x).limit == 1810;
    EXPECT_TRUE(sawFinal);
}

// Singles0 is kept incrementally and not corrected by halving: a value halved from 2 to 1 and then
// coded again at order 0 takes singles0 below zero, to 65535.
TEST(LiteralModel, Singles0WrapsAfterHalving) {
    LiteralModel probe(2048);
    probe.startEncoding();
    VectorSink sink;
    RangeEncoder re(sink);
    std::vector<uint8_t> buf = {0, 0, 0};
    // Every literal must escape its context; keep singles0 at 0 when order 0 reaches its limit.
    auto pick = [&](auto accept) {
        const LiteralContext& k = probe.context(probe.contextOf(buf.data() + buf.size()));
        for (int v = 0; v < 256; ++v) {
            if (!k.isKnown(v) && accept(probe.freq0(v))) return v;
        }
        return -1;
    };
    while (probe.total0() < 600 || probe.singles0() != 0) {
        int v = pick([](uint16_t f) { return f == 1; });
        if (v < 0 && probe.total0() < 598) v = pick([](uint16_t f) { return f == 0; });
        if (v < 0) v = pick([](uint16_t f) { return f >= 2; });
        ASSERT_GE(v, 0);
        buf.push_back(static_cast<uint8_t>(v));
        ASSERT_EQ(probe.encodeLiteral(re, &buf.back()), kOk);
        ASSERT_LT(probe.total0(), 700);
    }
    int v = pick([](uint16_t f) { return f == 2; });
    ASSERT_GE(v, 0);
    buf.push_back(static_cast<uint8_t>(v));
    std::vector<uint8_t> data(buf.begin() + 3, buf.end());
    LiteralModel dec(2048);
    literalRoundTrip(data, dec);
    EXPECT_EQ(dec.singles0(), 65535);
    EXPECT_EQ(dec.freq0(v), 2);
}

}  // namespace
}  // namespace jq
