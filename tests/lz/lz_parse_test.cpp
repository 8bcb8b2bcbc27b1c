// The LZ encoders' priced parse: inputs that make its choices depend on the tables' state after
// the steps it has not coded yet (entries pushed out of small tables, hints changed by matches,
// overlapping matches, the window's slide), coded by both methods and decoded by their stages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "methods/lz/lz2_stage.h"
#include "methods/lz/lz_stage.h"
#include "writer/lz2_encoder.h"
#include "writer/lz_encoder.h"

namespace jq {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

Bytes words(size_t n, uint32_t seed) {
    static const char* vocabulary[] = {"the ",    "window ", "match ", "of ",    "a ",
                                       "table ",  "hint ",   "and ",   "to ",    "length ",
                                       "entry\n", "block ",  "age ",   "parse ", "price "};
    std::mt19937 rng(seed);
    Bytes v;
    while (v.size() < n) {
        const char* w = vocabulary[rng() % 15];
        v.insert(v.end(), w, w + std::strlen(w));
    }
    v.resize(n);
    return v;
}

// A random block repeated with a changed byte here and there: long matches, then matches that
// stop early and go on from the same entry (whose hint the first one changed).
Bytes nearRepeats(uint32_t seed) {
    std::mt19937 rng(seed);
    const Bytes block = randomBytes(30000, seed);
    Bytes v;
    for (int copy = 0; copy < 5; ++copy) {
        Bytes b = block;
        for (size_t at = rng() % 60; at < b.size(); at += 5 + rng() % (copy == 0 ? 4000 : 60))
            b[at] ^= static_cast<uint8_t>(1 + rng() % 255);
        v.insert(v.end(), b.begin(), b.end());
    }
    return v;
}

// Runs of short periods (matches that overlap what they copy), between random bytes.
Bytes periodicRuns(uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v;
    while (v.size() < 150000) {
        const int period = 1 + static_cast<int>(rng() % 9);
        const Bytes unit = randomBytes(static_cast<size_t>(period), rng());
        const size_t length = 20 + rng() % (rng() % 8 == 0 ? 5000 : 300);
        for (size_t i = 0; i < length; ++i) v.push_back(unit[i % unit.size()]);
        const Bytes noise = randomBytes(rng() % 40, rng());
        v.insert(v.end(), noise.begin(), noise.end());
    }
    return v;
}

// 1.3 MB whose parts recur across the first slides of a 512 KiB window.
Bytes acrossSlides() {
    Bytes v;
    const Bytes text = words(200000, 5), random = randomBytes(150000, 6), near = nearRepeats(7);
    for (const Bytes* part : {&text, &random, &near, &text, &random, &near, &text})
        v.insert(v.end(), part->begin(), part->end());
    v.resize(1300000);
    return v;
}

std::unique_ptr<LzEncoder> encoderFor(int method, int tableSize, int bufferSize,
                                      const LzSearchOptions& options) {
    if (method == 2) return std::make_unique<Lz2Encoder>(tableSize, bufferSize, options);
    return std::make_unique<LzEncoder>(tableSize, bufferSize, options);
}

Bytes encode(const Bytes& data, int method, int tableSize, int bufferSize, int parseWindow) {
    LzSearchOptions options;
    options.parseWindow = parseWindow;
    VectorSink sink;
    RangeEncoder coder(sink);
    const std::unique_ptr<LzEncoder> enc = encoderFor(method, tableSize, bufferSize, options);
    EXPECT_EQ(enc->start(coder), kOk);
    // Uneven pieces, as the archive writer hands them over.
    std::mt19937 rng(static_cast<uint32_t>(data.size()));
    for (size_t at = 0; at < data.size();) {
        const size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 50000);
        EXPECT_EQ(enc->write(data.data() + at, n), kOk);
        at += n;
    }
    EXPECT_EQ(enc->finish(), kOk);
    coder.finish();
    return sink.bytes;
}

Bytes decode(const Bytes& coded, size_t size, int method, int tableSize, int bufferSize) {
    MemorySource src(coded);
    RangeDecoder coder;
    EXPECT_EQ(coder.start(src), kOk);
    std::unique_ptr<LzStage> stage;
    if (method == 2)
        stage = std::make_unique<Lz2Stage>(tableSize, bufferSize);
    else
        stage = std::make_unique<LzStage>(tableSize, bufferSize);
    EXPECT_EQ(stage->start(coder), kOk);
    Bytes out(size);
    EXPECT_EQ(stage->read(out.data(), size), kOk);
    EXPECT_EQ(stage->finish(), kOk);
    EXPECT_EQ(src.position(), coded.size());
    return out;
}

struct Input {
    const char* name;
    Bytes data;
};

const std::vector<Input>& inputs() {
    static const std::vector<Input> all = {
        {"near repeats", nearRepeats(1)},     {"periodic runs", periodicRuns(2)},
        {"one long run", Bytes(70000, 0x41)}, {"text", words(120000, 3)},
        {"random", randomBytes(60000, 4)},
    };
    return all;
}

// Tables of 1 and 16 entries lose their oldest entries to the steps the parse looks past; 4096
// keeps them. Window 4 makes the parse end at its limit often, 32 mostly where no match reaches
// further.
TEST(LzPricedParse, RoundTripsOfBothMethods) {
    for (const Input& in : inputs()) {
        for (int method : {1, 2}) {
            for (int tableSize : {1, 16, 4096}) {
                for (int window : {4, 32}) {
                    SCOPED_TRACE(std::string(in.name) + ", method " + std::to_string(method) +
                                 ", table " + std::to_string(tableSize) + ", window " +
                                 std::to_string(window));
                    const Bytes coded = encode(in.data, method, tableSize, 524288, window);
                    EXPECT_TRUE(decode(coded, in.data.size(), method, tableSize, 524288) ==
                                in.data);
                }
            }
        }
    }
}

TEST(LzPricedParse, RoundTripsAcrossSlides) {
    const Bytes data = acrossSlides();
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        const Bytes coded = encode(data, method, 256, 0, 32);
        EXPECT_TRUE(decode(coded, data.size(), method, 256, 0) == data);
    }
}

// On text the parse gains most: shorter matches than the longest leave lower hints, which later
// matches from the same entries pay less for; the lazy choice always takes the longest. (On
// other inputs the estimate can lose a little: near repeats code 0.7% larger.)
TEST(LzPricedParse, CodesTextSmallerThanTheLazyChoice) {
    const Bytes text = words(150000, 8);
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        const size_t lazy = encode(text, method, 1024, 524288, 0).size();
        const size_t priced = encode(text, method, 1024, 524288, 32).size();
        EXPECT_LT(priced * 100, lazy * 97);
    }
}

}  // namespace
}  // namespace jq
