// Random and damaged coded data into the method-1 decoder and the models: decoding ends with an
// error or delivers bytes, and never crashes, reads outside a table or hangs (run under ASan and
// UBSan by scripts/test).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "coder/choice_model.h"
#include "coder/escape_model.h"
#include "coder/literal_model.h"
#include "methods/lz/lz_stage.h"
#include "writer/lz_encoder.h"

namespace jq {
namespace {

// Decodes up to `limit` bytes; returns how many came out before an error.
size_t decodeSome(const std::vector<uint8_t>& coded, int tableSize, size_t limit) {
    MemorySource src(coded);
    RangeDecoder d;
    d.start(src);
    LzStage s(tableSize, 16384);
    EXPECT_EQ(s.start(d), kOk);
    std::vector<uint8_t> out(4096);
    size_t done = 0;
    while (done < limit) {
        if (s.read(out.data(), out.size()) < 0) break;
        done += out.size();
    }
    EXPECT_EQ(s.finish(), kOk);
    return done;
}

std::vector<uint8_t> sampleText(size_t n) {
    static const char* words[] = {"range ", "coder ", "window ", "match ", "table\n", "a ", "of "};
    std::mt19937 rng(11);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        for (const char* c = words[rng() % 7]; *c; ++c) v.push_back(static_cast<uint8_t>(*c));
        if (rng() % 50 == 0) v.push_back(static_cast<uint8_t>(rng()));
    }
    return v;
}

TEST(LzFuzz, RandomCodedBytes) {
    std::mt19937 rng(21);
    int stopped = 0;
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> coded(rng() % 2000);
        for (uint8_t& b : coded) b = static_cast<uint8_t>(rng());
        const int tableSize = (i % 4 == 0) ? 16 : (i % 4 == 1) ? 16384 : (i % 4 == 2) ? 1 : 0;
        stopped += decodeSome(coded, tableSize, 100000) < 100000;
    }
    EXPECT_GT(stopped, 250) << "random data should nearly always be found corrupt";
}

TEST(LzFuzz, DamagedValidStreams) {
    const std::vector<uint8_t> text = sampleText(200000);
    for (int tableSize : {16, 4096}) {
        VectorSink sink;
        RangeEncoder re(sink);
        LzEncoder enc(tableSize, 0);
        enc.start(re);
        enc.write(text.data(), text.size());
        enc.finish();
        re.finish();
        std::mt19937 rng(tableSize);
        for (int i = 0; i < 60; ++i) {
            std::vector<uint8_t> coded = sink.bytes;
            switch (i % 3) {
                case 0:  // one flipped bit
                    coded[rng() % coded.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 1:  // a run of random bytes
                    for (size_t at = rng() % coded.size(), n = 1 + rng() % 64;
                         n > 0 && at < coded.size(); --n)
                        coded[at++] = static_cast<uint8_t>(rng());
                    break;
                default:  // cut short: zeros follow
                    coded.resize(rng() % coded.size());
                    break;
            }
            // Longer than the text, so that decoding goes on past the damage and the end.
            decodeSome(coded, tableSize, text.size() + 300000);
        }
    }
}

TEST(ModelFuzz, RandomBytesIntoEveryModel) {
    std::mt19937 rng(31);
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> coded(rng() % 3000);
        for (uint8_t& b : coded) b = static_cast<uint8_t>(rng() % 4 ? rng() : 0xFF);
        MemorySource src(coded);
        RangeDecoder d;
        d.start(src);
        const int n = static_cast<int>(1 + rng() % 4097);
        EscapeModel m(n, 1200, 230, 8000);
        LiteralModel lit(2048);
        ChoiceModel choice(2 + static_cast<int>(rng() % 7), static_cast<int>(rng() % 5));
        ASSERT_EQ(m.start(d), kOk);
        ASSERT_EQ(lit.start(d), kOk);
        choice.init(d);
        std::vector<uint8_t> window(4 + 5000, 0);
        // The first corrupt-data result ends the decoding: the coder is left mid-symbol.
        for (int j = 0; j < 5000; ++j) {
            int s = -1;
            const int highest = static_cast<int>(rng() % (n + 2)) - 1;
            if (m.decode(s, highest) != kOk) break;
            ASSERT_GE(s, 0);
            ASSERT_LT(s, n);
            if (lit.decodeLiteral(&window[4 + j]) != kOk) break;
            const int c = choice.decode();
            ASSERT_GE(c, 0);
            ASSERT_LT(c, 8);
        }
        m.finish();
        lit.finish();
    }
}

}  // namespace
}  // namespace jq
