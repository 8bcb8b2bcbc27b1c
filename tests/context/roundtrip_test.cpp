// Round trips through the method-3 encoder and the decoding chain, over text, x86 code and
// structured records, with model sizes from 1 to 256 MiB and buffers from 16 KiB to 16 MiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coder/range_decoder.h"
#include "filters/text_filters.h"
#include "methods/context/context_stage.h"
#include "writer/context_encoder.h"
#include "coder/range_encoder.h"

namespace jq {
namespace {

// Both are 32-bit unsigned, as are the products made with them: the largest in use, 256 * kMiB, is
// 2^28 and fits, while 4096 * kMiB would wrap to 0.
constexpr uint32_t kMiB = 1u << 20;
constexpr uint32_t kKiB = 1u << 10;

// Takes at most limit bytes from the start of the file. A file that can't be opened gives an empty
// vector, just as an empty file does: gpl then falls back to generated text, and the round trip
// test stops.
std::vector<uint8_t> readFile(const char* path, size_t limit) {
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path, "rb");
    if (!f) return data;
    data.resize(limit);
    data.resize(std::fread(data.data(), 1, limit, f));
    std::fclose(f);
    return data;
}

// Text made of words drawn from a large vocabulary: many new contexts, so a small pool fills.
std::vector<uint8_t> wordText(size_t n, uint32_t seed, bool crlf) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 5000; ++i) {
        std::string w;
        int len = 2 + static_cast<int>(rng() % 9);
        for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 26);
        if (rng() % 7 == 0) w[0] = static_cast<char>(w[0] - 32);
        words.push_back(w);
    }
    std::string s;
    int column = 0;
    while (s.size() < n) {
        // The smaller of two draws favours low indices: word 0 is 9999 times as likely as word
        // 4999, so some words recur often while others stay rare.
        const std::string& w = words[std::min<size_t>(rng() % 5000, rng() % 5000)];
        s += w;
        column += static_cast<int>(w.size());
        static const char* tails[] = {"", "", "", "", ".", ",", ";", ":", " ."};
        s += tails[rng() % 9];
        // The limit is drawn again after each word, from 60 to 74, so line lengths vary. Tails
        // aren't counted in column, and a double space counts as one.
        if (column > 60 + static_cast<int>(rng() % 15)) {
            s += crlf ? "\r\n" : "\n";
            column = 0;
        } else {
            s += rng() % 20 == 0 ? "  " : " ";
            column += 1;
        }
    }
    // The loop stops at or past n, so this cut can fall inside a word or between \r and \n.
    s.resize(n);
    return {s.begin(), s.end()};
}

// Fixed-size records: counters, small fields and floats, as in tables and databases.
std::vector<uint8_t> records(size_t count) {
    std::vector<uint8_t> out;
    std::mt19937 rng(7);
    for (size_t i = 0; i < count; ++i) {
        uint32_t id = static_cast<uint32_t>(1000 + i * 3);
        float value = static_cast<float>(i) * 0.25f + static_cast<float>(rng() % 100);
        // Bytes 0-3 take id, 4-7 value, 8 and 9 small fields, 10 and 11 zero, 12-15 stamp, in the
        // host's byte order. The array starts uninitialised, so each byte has to be set for the
        // data to be the same on each run.
        uint8_t rec[16];
        std::memcpy(rec, &id, 4);
        std::memcpy(rec + 4, &value, 4);
        rec[8] = static_cast<uint8_t>(i % 7);
        rec[9] = static_cast<uint8_t>(rng() % 3);
        rec[10] = rec[11] = 0;
        uint32_t stamp = static_cast<uint32_t>(1700000000u + i * 60);
        std::memcpy(rec + 12, &stamp, 4);
        out.insert(out.end(), rec, rec + 16);
    }
    return out;
}

struct Encoded {
    std::vector<uint8_t> bytes;
    uint32_t restarts = 0;
    uint32_t slides = 0;
    uint32_t ageings = 0;
};

// Runs the writing side in memory. decode needs the same four settings again, and the original
// length too, as Encoded has no fields for them.
Encoded encode(const std::vector<uint8_t>& data, uint32_t modelSize, uint32_t bufferSize,
               bool structured, int filter) {
    VectorSink sink;
    RangeEncoder coder(sink);
    ContextModelEncoder enc(modelSize, bufferSize, structured, filter);
    EXPECT_EQ(enc.start(coder), kOk);
    // In uneven pieces, as a writer feeding files of a solid block would.
    size_t done = 0, piece = 1;
    while (done < data.size()) {
        size_t n = std::min(piece, data.size() - done);
        EXPECT_EQ(enc.write(data.data() + done, n), kOk);
        done += n;
        // Pieces grow as 1, 4, 13, 40, 121, so the calls end at offsets 1, 5, 18, 58, 179, which
        // match no buffer size. The last piece is clipped to what remains.
        piece = piece * 3 + 1;
    }
    Encoded e;
    // Read before finish, so the counters describe the model as the last write left it.
    e.restarts = enc.model().restarts();
    e.slides = enc.model().slides();
    e.ageings = enc.model().ageings();
    // The order matters: the encoder ends its stream through coder, then coder ends its own
    // output, and only then is the sink complete enough to move out.
    EXPECT_EQ(enc.finish(), kOk);
    coder.finish();
    e.bytes = std::move(sink.bytes);
    return e;
}

// Reads exactly n bytes and then finishes the chain; n has to come from the caller, as the loop
// doesn't look for an end mark.
std::vector<uint8_t> decode(const std::vector<uint8_t>& coded, size_t n, uint32_t modelSize,
                            uint32_t bufferSize, bool structured, int filter) {
    MemorySource src(coded);
    RangeDecoder coder;
    EXPECT_EQ(coder.start(src), kOk);
    // The model stage sits at the bottom and the filters on top, so each readByte pulls one
    // restored byte through the whole stack. Declared after src and coder, the stack is destroyed
    // before them.
    std::unique_ptr<DecodeStage> top(
        stackTextFilters(new ContextModelStage(modelSize, bufferSize, structured), filter, 3));
    EXPECT_EQ(top->start(coder), kOk);
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        int v = -1;
        EXPECT_EQ(top->readByte(v), kOk);
        out[i] = static_cast<uint8_t>(v);
    }
    EXPECT_EQ(top->finish(), kOk);
    return out;
}

struct Case {
    const char* name;
    // A function rather than the bytes themselves, so the input is built when its test runs and
    // not when the table is set up.
    std::vector<uint8_t> (*data)();
    uint32_t modelSize;
    uint32_t bufferSize;
    bool structured;
    int filter;
    // The two expectations work one way: true demands at least one such event, false leaves the
    // counter unchecked.
    bool expectRestart;
    bool expectSlide;
};

std::vector<uint8_t> gpl() {
    std::vector<uint8_t> d = readFile("/usr/share/common-licenses/GPL-3", 1 << 20);
    // The substitute's 35000 bytes still exceed the 32768-byte buffer of text_crlf_filter17, so
    // the slides expected there don't depend on the licence file being installed.
    return d.empty() ? wordText(35000, 3, false) : d;
}
std::vector<uint8_t> gplCrlf() {
    std::vector<uint8_t> in = gpl(), out;
    for (uint8_t c : in) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}
std::vector<uint8_t> ownCode() {
    // The running test program serves as machine code, so the bytes change with each build.
    return readFile("/proc/self/exe", 400 * kKiB);
}
std::vector<uint8_t> bigWords() {
    return wordText(700 * kKiB, 11, false);
}
std::vector<uint8_t> smallWords() {
    return wordText(40 * kKiB, 5, true);
}
std::vector<uint8_t> recordTable() {
    return records(12000);
}
std::vector<uint8_t> noise() {
    std::vector<uint8_t> d(100 * kKiB);
    std::mt19937 rng(1);
    for (uint8_t& b : d) b = static_cast<uint8_t>(rng());
    return d;
}
std::vector<uint8_t> oneByteRun() {
    return std::vector<uint8_t>(300 * kKiB, 'x');
}
std::vector<uint8_t> nothing() {
    return {};
}
std::vector<uint8_t> trailingSpaces() {
    // Ends on two spaces with no line break, so the input stops in the middle of a run of spaces.
    std::string s = "A line that is long enough to reach column forty-one and more, ends  ";
    return {s.begin(), s.end()};
}

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, DecodesWhatWasEncoded) {
    const Case& c = GetParam();
    std::vector<uint8_t> data = c.data();
    // An unreadable input would otherwise pass as a trivial round trip of zero bytes; only the
    // case named "empty" may have none.
    ASSERT_TRUE(!data.empty() || std::string(c.name) == "empty");
    Encoded e = encode(data, c.modelSize, c.bufferSize, c.structured, c.filter);
    std::vector<uint8_t> back =
        decode(e.bytes, data.size(), c.modelSize, c.bufferSize, c.structured, c.filter);
    ASSERT_EQ(back.size(), data.size());
    // Finding the first difference gives a short message, where comparing the vectors directly
    // would print their contents.
    size_t firstDiff = 0;
    while (firstDiff < data.size() && back[firstDiff] == data[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, data.size()) << "first difference at byte " << firstDiff;
    if (c.expectRestart) {
        EXPECT_GT(e.restarts, 0u);
    }
    if (c.expectSlide) {
        EXPECT_GT(e.slides, 0u);
    }
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // GoogleTest accepts only letters, digits and underscores here and needs each name to be
    // unique, which binds the names in the table.
    return info.param.name;
}

// Damaged or arbitrary coded data decodes to some bytes without a crash, a hang or a read outside
// the tables: the file's CRC reports the damage. Garbage also runs the model into restarts.
TEST(ContextDecoder, DamagedDataDecodesWithoutFailing) {
    std::vector<uint8_t> text = gpl();
    text.resize(20000);
    Encoded good = encode(text, 1 * kMiB, 16 * kKiB, false, 17);
    std::mt19937 rng(9);
    std::vector<std::vector<uint8_t>> inputs;
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> bad = good.bytes;
        // The mask runs from 1 to 255, never 0, so each hit alters the byte it lands on.
        for (int k = 0; k < 3; ++k)
            bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        inputs.push_back(bad);
    }
    std::vector<uint8_t> noiseIn(4096);
    for (uint8_t& b : noiseIn) b = static_cast<uint8_t>(rng());
    inputs.push_back(noiseIn);
    inputs.push_back(std::vector<uint8_t>(64, 0xFF));
    inputs.push_back(std::vector<uint8_t>(64, 0x00));
    for (size_t i = 0; i < inputs.size(); ++i) {
        // The settings deliberately go beyond those used for encoding, so even the damaged copies
        // are also read with the wrong filter or model kind.
        for (int filter : {0, 17, 18}) {
            for (bool structured : {false, true}) {
                // 30000 bytes are asked for, although the text had 20000 and some inputs hold 64,
                // so decoding goes on past the coded data. The kOk checks inside decode apply to
                // each of these bytes.
                std::vector<uint8_t> out =
                    decode(inputs[i], 30000, 1 * kMiB, 16 * kKiB, structured, filter);
                EXPECT_EQ(out.size(), 30000u) << i;
            }
        }
    }
}

// Slides are expected where the input outgrows the buffer: 12000 records of 16 bytes make 192000
// bytes, far over 16 KiB but well under 16 MiB.
INSTANTIATE_TEST_SUITE_P(
    Method3, RoundTrip,
    ::testing::Values(
        Case{"text_small_buffer", gpl, 1 * kMiB, 16 * kKiB, false, 0, false, true},
        Case{"text_filter17", gpl, 16 * kMiB, 1 * kMiB, false, 17, false, false},
        Case{"text_crlf_filter17", gplCrlf, 16 * kMiB, 32 * kKiB, false, 17, false, true},
        Case{"text_crlf_filter18", gplCrlf, 1 * kMiB, 1 * kMiB, false, 18, false, false},
        Case{"words_crlf_filter17", smallWords, 1 * kMiB, 16 * kKiB, false, 17, false, true},
        Case{"trailing_spaces_filter17", trailingSpaces, 1 * kMiB, 16 * kKiB, false, 17, false,
             false},
        Case{"words_pool_restarts", bigWords, 1 * kMiB, 1 * kMiB, false, 0, true, false},
        Case{"x86_code_structured", ownCode, 1 * kMiB, 64 * kKiB, true, 0, true, true},
        Case{"x86_code_plain", ownCode, 16 * kMiB, 16 * kMiB, false, 0, false, false},
        Case{"records_structured", recordTable, 16 * kMiB, 16 * kKiB, true, 0, false, true},
        Case{"records_256MiB_model", recordTable, 256 * kMiB, 16 * kMiB, true, 0, false, false},
        Case{"noise", noise, 1 * kMiB, 32 * kKiB, false, 0, false, true},
        Case{"one_byte_run", oneByteRun, 1 * kMiB, 16 * kKiB, true, 0, false, true},
        Case{"empty", nothing, 1 * kMiB, 16 * kKiB, false, 17, false, false}),
    caseName);

}  // namespace
}  // namespace jq
