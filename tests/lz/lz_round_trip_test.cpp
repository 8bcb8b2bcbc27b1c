// Encoder → decoder round trips of methods 0 and 1 over real and generated data, for the corner
// table and window sizes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "methods/lz/lz_stage.h"
#include "methods/lz/stored_stage.h"
#include "writer/lz_encoder.h"

namespace jq {
namespace {

std::vector<uint8_t> readFile(const char* path, size_t limit = 1u << 30) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (v.size() > limit) v.resize(limit);
    return v;
}

// English-like text from a fixed vocabulary, for machines without the license texts.
std::vector<uint8_t> generatedText(size_t n, uint32_t seed) {
    static const char* words[] = {"the",      "archive", "window",  "of",      "a",
                                  "match",    "length",  "table",   "and",     "to",
                                  "is",       "block",   "literal", "decoder", "context",
                                  "position", "in",      "that",    "with",    "model"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const char* w = words[rng() % 20];
        v.insert(v.end(), w, w + strlen(w));
        v.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
    v.resize(n);
    return v;
}

std::vector<uint8_t> text() {
    std::vector<uint8_t> v = readFile("/usr/share/common-licenses/GPL-3");
    return v.size() > 10000 ? v : generatedText(35000, 1);
}

std::vector<uint8_t> executable() {
    return readFile("/proc/self/exe", 3u << 20);
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// About 5 MB: text, binary, random and long runs, so that a 512 KiB window slides many times.
const std::vector<uint8_t>& mixed() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v;
        const std::vector<uint8_t> exe = executable();
        std::mt19937 rng(9);
        uint32_t seed = 100;
        while (v.size() < 5000000) {
            std::vector<uint8_t> part;
            switch (rng() % 4) {
                case 0:
                    part = generatedText(50000 + rng() % 200000, seed++);
                    break;
                case 1: {
                    const size_t at = rng() % (exe.size() / 2);
                    part.assign(exe.begin() + at,
                                exe.begin() + at + std::min<size_t>(exe.size() / 2, 300000));
                    break;
                }
                case 2:
                    part = randomBytes(20000 + rng() % 80000, seed++);
                    break;
                default:
                    part.assign(1000 + rng() % 5000, static_cast<uint8_t>(rng()));
                    break;
            }
            v.insert(v.end(), part.begin(), part.end());
        }
        return v;
    }();
    return data;
}

std::vector<uint8_t> encodeLz(const std::vector<uint8_t>& data, int tableSize, int bufferSize,
                              LzSearchOptions options = {}) {
    VectorSink sink;
    RangeEncoder re(sink);
    LzEncoder enc(tableSize, bufferSize, options);
    EXPECT_EQ(enc.start(re), kOk);
    // Uneven pieces, as an archive writer hands over files.
    std::mt19937 rng(tableSize);
    size_t at = 0;
    while (at < data.size()) {
        const size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 70000);
        EXPECT_EQ(enc.write(data.data() + at, n), kOk);
        at += n;
    }
    EXPECT_EQ(enc.finish(), kOk);
    re.finish();
    return sink.bytes;
}

// Decodes with a mix of bulk reads and single bytes.
std::vector<uint8_t> decodeLz(const std::vector<uint8_t>& coded, size_t size, int tableSize,
                              int bufferSize, size_t* consumed = nullptr) {
    MemorySource src(coded);
    RangeDecoder d;
    EXPECT_EQ(d.start(src), kOk);
    LzStage s(tableSize, bufferSize);
    EXPECT_EQ(s.start(d), kOk);
    std::vector<uint8_t> out(size);
    std::mt19937 rng(7);
    size_t at = 0;
    while (at < size) {
        if (rng() % 4 == 0) {
            int b = -1;
            EXPECT_EQ(s.readByte(b), kOk);
            out[at++] = static_cast<uint8_t>(b);
            continue;
        }
        const size_t n = std::min<size_t>(size - at, rng() % 40000);
        if (s.read(out.data() + at, n) != kOk) {
            ADD_FAILURE() << "corrupt at " << at;
            break;
        }
        at += n;
    }
    EXPECT_EQ(s.finish(), kOk);
    if (consumed) *consumed = src.position();
    return out;
}

void expectRoundTrip(const std::vector<uint8_t>& data, int tableSize, int bufferSize) {
    const std::vector<uint8_t> coded = encodeLz(data, tableSize, bufferSize);
    size_t consumed = 0;
    const std::vector<uint8_t> out = decodeLz(coded, data.size(), tableSize, bufferSize, &consumed);
    ASSERT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data) << "tableSize " << tableSize << " bufferSize " << bufferSize;
    EXPECT_EQ(consumed, coded.size());
}

TEST(LzRoundTrip, RealAndGeneratedData) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {{"empty", {}},
                          {"one byte", {0x7F}},
                          {"text", text()},
                          {"executable", executable()},
                          {"random", randomBytes(300000, 4)},
                          {"run", std::vector<uint8_t>(100000, 0)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int tableSize : {16, 16384}) expectRoundTrip(c.data, tableSize, 524288);
    }
}

// The 512 KiB window slides many times over the 5 MB; the other windows get the first 1.5 MB (a
// 16 KiB window is raised to 512 KiB, and 16 MiB never slides on this much).
TEST(LzRoundTrip, MixedDataForEveryCorner) {
    const std::vector<uint8_t> head(mixed().begin(), mixed().begin() + 1500000);
    for (int tableSize : {16, 16384}) {
        expectRoundTrip(mixed(), tableSize, 524288);
        for (int bufferSize : {16384, 16777216}) expectRoundTrip(head, tableSize, bufferSize);
    }
}

TEST(LzRoundTrip, CompressesTextAndStoresRandomNearItsSize) {
    const std::vector<uint8_t> t = text();
    EXPECT_LT(encodeLz(t, 4096, 524288).size() * 3, t.size());
    const std::vector<uint8_t> r = randomBytes(200000, 3);
    EXPECT_LT(encodeLz(r, 4096, 524288).size(), r.size() + r.size() / 14);
}

// A 16 KiB window is raised to 512 KiB: the coded data of one decodes with the other.
TEST(LzRoundTrip, SmallWindowIsRaised) {
    const std::vector<uint8_t> data(mixed().begin(), mixed().begin() + 1000000);
    const std::vector<uint8_t> coded = encodeLz(data, 256, 16384);
    EXPECT_EQ(coded, encodeLz(data, 256, 524288));
    EXPECT_TRUE(decodeLz(coded, data.size(), 256, 524288) == data);
}

// The first slide of a 512 KiB window comes at the first readByte at which end has reached
// 521,288; afterwards the entries below 256 KiB are gone from every table.
TEST(LzRoundTrip, FirstSlide) {
    const std::vector<uint8_t>& data = mixed();
    const size_t size = 700000;
    const std::vector<uint8_t> part(data.begin(), data.begin() + size);
    const std::vector<uint8_t> coded = encodeLz(part, 64, 524288);
    MemorySource src(coded);
    RangeDecoder d;
    d.start(src);
    LzStage s(64, 524288);
    ASSERT_EQ(s.start(d), kOk);
    size_t at = 0;
    int b;
    while (s.end() < 521288) {
        ASSERT_EQ(s.readByte(b), kOk);
        ASSERT_EQ(b, part[at++]);
    }
    // Every table's entries from the newest down to the first one below 256 KiB survive.
    std::vector<int> surviving(256);
    for (int x = 0; x < 256; ++x) {
        const PositionTable& t = s.table(x);
        int age = 0;
        while (age < t.filled && t.positions[t.entry(age)] >= LzStage::kSlide) ++age;
        surviving[x] = age;
    }
    const uint32_t endBefore = s.end();
    ASSERT_EQ(s.readByte(b), kOk);
    ASSERT_EQ(b, part[at++]);
    EXPECT_LE(s.end(), endBefore - LzStage::kSlide + LzStage::kMaxLength);
    EXPECT_GE(s.end(), endBefore - LzStage::kSlide);
    for (int x = 0; x < 256; ++x) {
        const PositionTable& t = s.table(x);
        // One step may have pushed one more entry after the slide.
        EXPECT_GE(t.filled, surviving[x]);
        EXPECT_LE(t.filled, surviving[x] + 1);
        for (int age = 0; age < t.filled; ++age) EXPECT_LT(t.positions[t.entry(age)], s.end());
    }
    std::vector<uint8_t> rest(size - at);
    ASSERT_EQ(s.read(rest.data(), rest.size()), kOk);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), part.begin() + at));
}

TEST(StoredRoundTrip, MixedData) {
    const std::vector<uint8_t>& data = mixed();
    const size_t n = 1000000;
    VectorSink sink;
    RangeEncoder re(sink);
    StoredEncoder enc;
    enc.start(re);
    enc.write(data.data(), n);
    re.finish();
    EXPECT_LE(sink.bytes.size(), n + 8);
    MemorySource src(sink.bytes);
    RangeDecoder d;
    d.start(src);
    StoredStage s;
    s.start(d);
    std::vector<uint8_t> out(n);
    ASSERT_EQ(s.read(out.data(), n), kOk);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
}

}  // namespace
}  // namespace jq
