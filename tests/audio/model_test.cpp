// The residual coder and the wave model: decisions in their coded order, the adaptation of the
// weights, and runs coded by the shared run code read back sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "coder/byte_io.h"
#include "coder/range_decoder.h"
#include "methods/audio/residual_coder.h"
#include "methods/audio/wave_model.h"
#include "coder/range_encoder.h"

namespace jq {
namespace {

// A residual put together from the coder's primitives in the documented order (zero, sign, low
// bits, high part, escape extension) must come out of a fresh ResidualCoder as expected.
TEST(ResidualCoder, DecodesTheDecisionsInTheirCodedOrder) {
    struct Case {
        const char* what;
        int shift;
        bool negative;
        uint32_t low;
        int high;               // the magnitude model's symbol (E = escape)
        std::vector<int> ones;  // escape steps for shifts up to 3: the even bits
        uint32_t extra;         // the uniform value after the escape
        int32_t expected;
    };
    const Case cases[] = {
        {"shift 2, low bits 3, positive", 2, false, 3, 0, {}, 0, 4},
        {"shift 2, low bits 3, negative", 2, true, 3, 0, {}, 0, -4},
        {"shift 0, high part 9", 0, false, 0, 9, {}, 0, 10},
        {"shift 0, escape after three steps",
         0,
         false,
         0,
         4096,
         {1, 1, 1},
         5,
         3 * 16384 + 5 + 4096 + 1},
        {"shift 3, escape without steps", 3, true, 6, 4096, {}, 100, -((4096 + 100) * 8 + 6 + 1)},
        {"shift 7, escape range 255", 7, false, 17, 4096, {}, 254, (4096 + 254) * 128 + 17 + 1},
        {"shift 10, E 16384", 10, true, 1000, 16384, {}, 3, -((16384 + 3) * 1024 + 1000 + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int e = ResidualCoder::escapeFor(c.shift);
        VectorSink sink;
        RangeEncoder enc(sink);
        enc.encodeBinary(1, (1u << c.shift) + 1, 1);  // not zero
        enc.encodeBinary(1, 1, c.negative);
        if (c.shift > 0) enc.encodeUniform(c.low, 1u << c.shift);
        // A fresh escape model announces its first symbol among all e + 1 unseen ones.
        enc.encode(static_cast<uint32_t>(c.high), 1, static_cast<uint32_t>(e + 1));
        if (c.high == e) {
            if (c.shift <= 3) {
                for (int one : c.ones) enc.encodeEven(one);
                enc.encodeEven(0);
                enc.encodeUniform(c.extra, 16384);
            } else {
                enc.encodeUniform(c.extra, c.shift == 4 ? 4096 : 255);
            }
        }
        enc.finish();

        MemorySource src(sink.bytes);
        RangeDecoder dec;
        ASSERT_EQ(dec.start(src), kOk);
        ResidualCoder coder(c.shift, e);
        ASSERT_EQ(coder.start(dec), kOk);
        int32_t v = 0;
        ASSERT_EQ(coder.code<false>(dec, v), kOk);
        EXPECT_EQ(v, c.expected);
        EXPECT_EQ(coder.nonZeroWeight(), (1u << c.shift) + 1 + 3);
        EXPECT_EQ(c.negative ? coder.minusWeight() : coder.plusWeight(), 2u);
        EXPECT_EQ(src.overrun(), 0u);
    }
}

TEST(ResidualCoder, WeightsGrowAndHalveBeforeTheHeavyDecision) {
    VectorSink sink;
    RangeEncoder enc(sink);
    ResidualCoder coder(0, 4096);
    ASSERT_EQ(coder.startEncoding(), kOk);
    EXPECT_EQ(coder.zeroWeight(), 1u);
    EXPECT_EQ(coder.nonZeroWeight(), 2u);
    int32_t zero = 0;
    ASSERT_EQ(coder.code<true>(enc, zero), kOk);
    EXPECT_EQ(coder.zeroWeight(), 4u);
    EXPECT_EQ(coder.nonZeroWeight(), 2u);
    // 2000 zeros in all bring the sum to 6001 + 2, with no halving on the way (the 2000th call
    // found 5998 + 2); the next call halves first, then adds 3.
    for (int i = 1; i < 2000; ++i) ASSERT_EQ(coder.code<true>(enc, zero), kOk);
    EXPECT_EQ(coder.zeroWeight(), 6001u);
    ASSERT_EQ(coder.code<true>(enc, zero), kOk);
    EXPECT_EQ(coder.zeroWeight(), 6001u / 2 + 1 + 3);
    EXPECT_EQ(coder.nonZeroWeight(), 2u / 2 + 1);
}

TEST(ResidualCoder, ValuesRoundTripUpToEachCodersLimit) {
    for (int shift = 0; shift <= 10; ++shift) {
        SCOPED_TRACE(shift);
        const int e = ResidualCoder::escapeFor(shift);
        const uint32_t limit = ResidualCoder::maxMagnitude(shift, e);
        std::vector<int32_t> values = {0, 1, -1, 2, 0, 0, -3, 1000, -70000, 5, 0};
        if (limit) {
            values.push_back(static_cast<int32_t>(limit));
            values.push_back(-static_cast<int32_t>(limit));
        } else {
            values.push_back(2000000000);
            values.push_back(-2147483647 - 1);
        }
        std::mt19937 rng(shift);
        for (int i = 0; i < 3000; ++i) {
            int32_t v = static_cast<int32_t>(rng() % 2001) - 1000;
            values.push_back(v >> (rng() % 8));
        }
        VectorSink sink;
        RangeEncoder enc(sink);
        ResidualCoder w(shift, e);
        ASSERT_EQ(w.startEncoding(), kOk);
        for (int32_t v : values) {
            int32_t x = v;
            ASSERT_EQ(w.code<true>(enc, x), kOk) << v;
        }
        if (limit) {
            int32_t over = static_cast<int32_t>(limit + 1);
            EXPECT_EQ(w.code<true>(enc, over), kErrCorruptData);
        }
        enc.finish();
        MemorySource src(sink.bytes);
        RangeDecoder dec;
        ASSERT_EQ(dec.start(src), kOk);
        ResidualCoder r(shift, e);
        ASSERT_EQ(r.start(dec), kOk);
        for (int32_t v : values) {
            int32_t x = 0;
            ASSERT_EQ(r.code<false>(dec, x), kOk);
            ASSERT_EQ(x, v);
        }
    }
}

// Per channel: the samples after a zero history of 64 values.
struct Signal {
    static constexpr int kPre = 64;
    std::vector<int32_t> s[2];
    int32_t* at(int ch, size_t i) { return s[ch].data() + kPre + i; }
};

// Random choices whose residuals every chosen coder can carry (coders 0 to 3 have no limit; an
// LPC sub-part's coder index g also uses index g + 1).
void randomPlan(std::mt19937& rng, int variant, RunPlan& plan) {
    for (int g = 0; g < plan.units; ++g) {
        plan.order[g] = static_cast<uint8_t>(rng() % 4);
        plan.coder[g] = static_cast<uint8_t>(rng() % 4);
    }
    if (variant == 0) return;
    plan.mode = static_cast<int>(rng() % 12);
    for (LpcPart& p : plan.parts) {
        p.order = rng() % 4 == 0 ? 0 : static_cast<int>(rng() % 45);
        p.shift = static_cast<int>(rng() % 11);
        for (int j = 0; j < p.order; ++j) {
            const int shift = j >= 6 && p.shift > 0 ? p.shift - 1 : p.shift;
            const uint32_t kind = rng() % 8;
            if (kind == 0) {
                p.coef[j] = 0;
            } else if (kind == 1 && shift == 0) {
                p.coef[j] = rng() % 2 ? 4200 : -5000;  // beyond the magnitude model: escaped
            } else {
                p.coef[j] = static_cast<int32_t>(rng() % 64) - 32;
            }
        }
        for (int& c : p.coder) c = static_cast<int>(rng() % 3);
    }
}

// Codes runs with the shared run code and reads the samples back through readSample.
void roundTrip(int bits, int channels, uint32_t rate, int variant,
               const std::vector<std::pair<int, int>>& runs, uint32_t seed) {
    std::mt19937 rng(seed);
    WaveModel enc(bits, channels, rate, variant);
    ASSERT_EQ(enc.startEncoding(), kOk);
    Signal sig;
    size_t used[2] = {0, 0};
    for (auto [ch, units] : runs) sig.s[ch].resize(Signal::kPre + (used[ch] += 64 * units), 0);
    // Smooth signals with bursts, in range for the bit depth.
    const int32_t top = bits == 8 ? 127 : 32767;
    for (int ch = 0; ch < channels; ++ch) {
        double phase = 0;
        for (size_t i = 0; i < used[ch]; ++i) {
            phase += 0.01 + 0.002 * ch;
            int32_t v = static_cast<int32_t>(top * 0.6 * std::sin(phase * (1 + i / 5000.0)));
            if (i % 700 < 40) v += static_cast<int32_t>(rng() % (top / 2)) - top / 4;
            *sig.at(ch, i) = v;
        }
    }
    VectorSink sink;
    RangeEncoder coder(sink);
    size_t pos[2] = {0, 0};
    for (auto [ch, units] : runs) {
        RunPlan plan;
        plan.channel = ch;
        plan.units = units;
        randomPlan(rng, variant, plan);
        ASSERT_EQ(enc.codeRunHeader<true>(coder, plan), kOk);
        ASSERT_EQ(enc.codeRunBody<true>(coder, plan, sig.at(ch, pos[ch])), kOk);
        pos[ch] += 64 * units;
    }
    coder.finish();

    MemorySource src(sink.bytes);
    RangeDecoder dec;
    ASSERT_EQ(dec.start(src), kOk);
    WaveModel model(bits, channels, rate, variant);
    ASSERT_EQ(model.start(dec), kOk);
    const size_t total = channels == 2 ? std::min(used[0], used[1]) * 2 : used[0];
    for (size_t i = 0; i < total; ++i) {
        int32_t v;
        ASSERT_EQ(model.readSample(v), kOk) << i;
        ASSERT_EQ(v, *sig.at(static_cast<int>(i % channels), i / channels)) << i;
    }
    EXPECT_EQ(src.position(), sink.bytes.size());
    EXPECT_EQ(src.overrun(), 0u);
}

TEST(WaveModel, RunsReadBackInInterleavedOrder) {
    struct Case {
        const char* what;
        int bits, channels;
        uint32_t rate;
        std::vector<std::pair<int, int>> runs;  // channel, 64-sample groups
    };
    const std::vector<Case> cases = {
        {"mono, runs up to 4096", 16, 1, 22050, {{0, 64}, {0, 1}, {0, 200 / 4}, {0, 64}, {0, 3}}},
        {"mono 8-bit", 8, 1, 8000, {{0, 10}, {0, 64}, {0, 7}}},
        {"stereo, channels taking turns", 16, 2, 44100, {{0, 128}, {1, 128}, {0, 5}, {1, 5}}},
        // The other channel's runs wait in its window while the first channel catches up.
        {"stereo, one channel ahead",
         16,
         2,
         48000,
         {{1, 128}, {1, 128}, {0, 16}, {0, 112}, {0, 128}}},
        {"stereo 8-bit, short runs", 8, 2, 11025, {{0, 1}, {1, 2}, {0, 1}, {1, 1}, {0, 3}}},
    };
    for (int variant : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (variant ? ", LPC" : ", fixed"));
            roundTrip(c.bits, c.channels, c.rate, variant, c.runs, 7 + variant);
        }
    }
}

// Data that piles up more than two full runs of one channel is refused, not written past the
// window.
TEST(WaveModel, RefusesRunsBeyondAChannelsWindow) {
    VectorSink sink;
    RangeEncoder coder(sink);
    WaveModel enc(16, 2, 22050, 0);
    ASSERT_EQ(enc.startEncoding(), kOk);
    std::vector<int32_t> samples(64 + 4096, 0);
    for (int r = 0; r < 3; ++r) {
        RunPlan plan;
        plan.channel = 1;
        plan.units = 64;
        ASSERT_EQ(enc.codeRunHeader<true>(coder, plan), kOk);
        ASSERT_EQ(enc.codeRunBody<true>(coder, plan, samples.data() + 64), kOk);
    }
    coder.finish();
    MemorySource src(sink.bytes);
    RangeDecoder dec;
    ASSERT_EQ(dec.start(src), kOk);
    WaveModel model(16, 2, 22050, 0);
    ASSERT_EQ(model.start(dec), kOk);
    int32_t v;
    EXPECT_EQ(model.readSample(v), kErrCorruptData);

    WaveModel three(16, 3, 22050, 0);
    EXPECT_EQ(three.start(dec), kErrCorruptData);
}

}  // namespace
}  // namespace jq
