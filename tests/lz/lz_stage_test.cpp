#include "methods/lz/lz_stage.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "methods/lz/stored_stage.h"
#include "writer/lz_encoder.h"

namespace jq {
namespace {

std::vector<uint8_t> bytesOf(const char* s) {
    return std::vector<uint8_t>(s, s + strlen(s));
}

TEST(StoredStage, ThreeBytesFromSixCodedBytes) {
    const std::vector<uint8_t> in = {0x41, 0x42, 0x42, 0x7C, 0xBD, 0x00};
    MemorySource src(in);
    RangeDecoder d;
    ASSERT_EQ(d.start(src), kOk);
    StoredStage s;
    ASSERT_EQ(s.start(d), kOk);
    EXPECT_EQ(src.position(), 4u);  // an empty block reads nothing after the start bytes
    uint8_t out[3];
    ASSERT_EQ(s.read(out, 3), kOk);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), bytesOf("ABC"));
    EXPECT_EQ(src.position(), 6u);
    EXPECT_EQ(src.overrun(), 0u);
}

TEST(StoredStage, RoundTripThroughStoredEncoder) {
    std::mt19937 rng(5);
    std::vector<uint8_t> data(5000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    VectorSink sink;
    RangeEncoder re(sink);
    StoredEncoder enc;
    enc.start(re);
    enc.write(data.data(), data.size());
    enc.finish();
    re.finish();
    MemorySource src(sink.bytes);
    RangeDecoder d;
    d.start(src);
    StoredStage s;
    s.start(d);
    std::vector<uint8_t> out(data.size());
    for (size_t i = 0; i < 100; ++i) {
        int b;
        ASSERT_EQ(s.readByte(b), kOk);
        out[i] = static_cast<uint8_t>(b);
    }
    ASSERT_EQ(s.read(out.data() + 100, out.size() - 100), kOk);
    EXPECT_EQ(out, data);
    EXPECT_EQ(src.position(), sink.bytes.size());
}

TEST(LzStage, FirstStepIsAUniformLiteralInContextZero) {
    // Choice model fresh: symbol 0 of (1, 1); then the literal as uniform(256).
    VectorSink sink;
    RangeEncoder re(sink);
    re.encode(0, 1, 2);
    re.encode(0x41, 1, 256);
    re.finish();
    MemorySource src(sink.bytes);
    RangeDecoder d;
    d.start(src);
    LzStage s(16, 0);
    ASSERT_EQ(s.start(d), kOk);
    EXPECT_EQ(s.bufferSize(), 524288);
    int b;
    ASSERT_EQ(s.readByte(b), kOk);
    EXPECT_EQ(b, 0x41);
    const PositionTable& t = s.table(0);
    ASSERT_EQ(t.filled, 1);
    EXPECT_EQ(t.positions[t.head], 4u);
    EXPECT_EQ(t.hints[t.head], 0);
    EXPECT_EQ(s.end(), 5u);
    EXPECT_EQ(s.finish(), kOk);
}

// Codes a scripted sequence of steps with the encoder's step interface; decodes it.
struct Script {
    enum Kind { kLiteral, kMatch } kind;
    int age = 0, length = 0;
};
std::vector<uint8_t> codeScript(const std::vector<uint8_t>& data, const std::vector<Script>& steps,
                                int tableSize = 16) {
    VectorSink sink;
    RangeEncoder re(sink);
    LzEncoder enc(tableSize, 0);
    EXPECT_EQ(enc.start(re), kOk);
    enc.append(data.data(), data.size());
    for (const Script& st : steps) {
        const ErrorCode e =
            st.kind == Script::kLiteral ? enc.encodeLiteral() : enc.encodeMatch(st.age, st.length);
        EXPECT_EQ(e, kOk);
    }
    EXPECT_EQ(enc.end(), data.size() + 4);
    re.finish();
    return sink.bytes;
}

TEST(LzStage, MatchHintsAndOverlappingCopies) {
    // "aaa" as literals puts position 6 into table 0xE1 ('a' after 'a'); at 7 a match of 5 from
    // the byte just before end repeats it; the fresh entry was coded with n = 3.
    // Then a match of 2 (n = 0) from a fresh entry leaves hint 255: the next match from that
    // entry must be at least 257 bytes.
    const std::vector<uint8_t> data(3 + 5 + 2 + 257, 'a');
    const std::vector<Script> steps = {
        {Script::kLiteral},      {Script::kLiteral},
        {Script::kLiteral},      {Script::kMatch, 0, 5},  // 7..11 from 6 (filled 1: no index)
        {Script::kMatch, 0, 2},                           // 12..13 from 7, fresh
        {Script::kMatch, 1, 257}};                        // from 7, hint 255: at least 257
    const std::vector<uint8_t> coded = codeScript(data, steps);
    MemorySource src(coded);
    RangeDecoder d;
    d.start(src);
    LzStage s(16, 0);
    ASSERT_EQ(s.start(d), kOk);
    std::vector<uint8_t> out(8);
    ASSERT_EQ(s.read(out.data(), 8), kOk);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 'a'));
    const int x = LzStage::contextOf('a', 'a');
    EXPECT_EQ(x, 0xE1);
    {
        const PositionTable& t = s.table(x);
        ASSERT_EQ(t.filled, 2);  // 6 and the match start 7
        EXPECT_EQ(t.positions[t.entry(1)], 6u);
        EXPECT_EQ(t.hints[t.entry(1)], 5 - 4 + 1);
        EXPECT_EQ(t.hints[t.entry(0)], 0);
        EXPECT_EQ(s.indexModel().total(), 0) << "a table with one entry codes no index";
    }
    out.resize(2);
    ASSERT_EQ(s.read(out.data(), 2), kOk);
    {
        const PositionTable& t = s.table(x);
        ASSERT_EQ(t.filled, 3);
        EXPECT_EQ(t.positions[t.entry(1)], 7u);
        EXPECT_EQ(t.hints[t.entry(1)], 255) << "length 2 from a fresh entry stores -1 as 255";
    }
    out.resize(257);
    ASSERT_EQ(s.read(out.data(), 257), kOk);
    EXPECT_EQ(out, std::vector<uint8_t>(257, 'a'));
    EXPECT_EQ(src.position(), coded.size());
    {
        const PositionTable& t = s.table(x);
        EXPECT_EQ(t.positions[t.entry(2)], 7u);
        EXPECT_EQ(t.hints[t.entry(2)], 254);
    }

    // The encoder refuses a shorter match from the entry with hint 255.
    VectorSink sink;
    RangeEncoder re(sink);
    LzEncoder enc(16, 0);
    enc.start(re);
    enc.append(data.data(), data.size());
    for (int i = 0; i < 3; ++i) enc.encodeLiteral();
    enc.encodeMatch(0, 5);
    enc.encodeMatch(0, 2);
    EXPECT_EQ(enc.encodeMatch(1, 256), kErrCorruptData);
    EXPECT_EQ(enc.encodeMatch(1, 257), kOk);
}

// An encoder that can write what no valid encoder writes.
class RogueEncoder : public LzEncoder {
  public:
    RogueEncoder() : LzEncoder(16, 0) {}
    void choice(int k) { choice_.encode(*coder_, k); }
    RangeEncoder& coder() { return *coder_; }
};

TEST(LzStage, CorruptMatchesStopDecoding) {
    {
        // A match as the first step: its table is empty.
        VectorSink sink;
        RangeEncoder re(sink);
        re.encode(1, 1, 2);
        re.finish();
        re.finish();
        MemorySource src(sink.bytes);
        RangeDecoder d;
        d.start(src);
        LzStage s(16, 0);
        s.start(d);
        int b;
        EXPECT_EQ(s.readByte(b), kErrCorruptData);
        EXPECT_EQ(s.readByte(b), kErrCorruptData) << "the error sticks";
        uint8_t buf[4];
        EXPECT_EQ(s.read(buf, 4), kErrCorruptData);
    }
    {
        // Index not below filled: the index model has seen symbol 1 (the highest of a table with
        // two entries); an escape with index U - 1 then names symbol 2.
        const std::vector<uint8_t> data = bytesOf("aaaaaabbbb");
        VectorSink sink;
        RangeEncoder re(sink);
        RogueEncoder enc;
        enc.start(re);
        enc.append(data.data(), data.size());
        for (int i = 0; i < 4; ++i) enc.encodeLiteral();  // table 0xE1 holds 6 and 7
        ASSERT_EQ(enc.encodeMatch(1, 2), kOk);            // index 1 with highest 1
        for (int i = 0; i < 3; ++i) enc.encodeLiteral();  // table 0xE2 holds 11 and 12
        enc.choice(1);
        enc.coder().encodeBinary(1, 1, 1);
        enc.coder().encode(1, 1, 2);
        re.finish();
        MemorySource src(sink.bytes);
        RangeDecoder d;
        d.start(src);
        LzStage s(16, 0);
        s.start(d);
        uint8_t out[10];
        ASSERT_EQ(s.read(out, 9), kOk);
        EXPECT_EQ(s.table(0xE2).filled, 2);
        int b;
        EXPECT_EQ(s.readByte(b), kErrCorruptData);
    }
}

// A table without capacity stays empty: literals still decode, a match is corrupt.
TEST(LzStage, TablesWithoutCapacity) {
    const std::vector<uint8_t> data = bytesOf("abcabcabc");
    VectorSink sink;
    RangeEncoder re(sink);
    LzEncoder enc(0, 0);
    ASSERT_EQ(enc.start(re), kOk);
    ASSERT_EQ(enc.write(data.data(), data.size()), kOk);
    ASSERT_EQ(enc.finish(), kOk);
    re.finish();
    MemorySource src(sink.bytes);
    RangeDecoder d;
    d.start(src);
    LzStage s(0, 0);
    ASSERT_EQ(s.start(d), kOk);
    std::vector<uint8_t> out(data.size());
    ASSERT_EQ(s.read(out.data(), out.size()), kOk);
    EXPECT_EQ(out, data);
    EXPECT_EQ(s.table(0).filled, 0);
}

}  // namespace
}  // namespace jq
