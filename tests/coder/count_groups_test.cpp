#include "coder/count_groups.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace jq {
namespace {

// The vector searches against their plain forms, over counts with zeros in every place and sums
// up to the 16-bit limit.
TEST(CountGroups, SearchesAgreeWithPlainForms) {
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        uint16_t c[16];
        const uint32_t cap = round % 3 == 0 ? 4 : round % 3 == 1 ? 300 : 4095;
        uint32_t sum = 0;
        for (uint16_t& v : c) {
            v = rng() % 3 == 0 ? 0 : static_cast<uint16_t>(rng() % cap);
            sum += v;
        }
        const unsigned drop = rng() & 0xFFFF;
        EXPECT_EQ(groups::maskedSum16(c, drop), groups::maskedSum16Scalar(c, drop));
        uint16_t a[16], b[16];
        groups::masked16(c, drop, a);
        groups::masked16Scalar(c, drop, b);
        for (int j = 0; j < 16; ++j) ASSERT_EQ(a[j], b[j]);
        if (sum == 0) continue;
        for (int k = 0; k < 8; ++k) {
            const uint32_t f = rng() % sum;
            uint32_t below = 0, plainBelow = 0;
            const int i = groups::locate16(c, f, below);
            ASSERT_EQ(i, groups::locate16Scalar(c, f, plainBelow));
            ASSERT_EQ(below, plainBelow);
            ASSERT_LE(below, f);
            ASSERT_LT(f, below + c[i]);
        }
    }
}

// CountLevels against a plain array for alphabet sizes with one, two and three levels, exact
// powers of 16 and one symbol more: find, below, add and halve.
TEST(CountGroups, LevelsAgreeWithPlainCounts) {
    std::mt19937 rng(5);
    for (int n : {1, 2, 16, 17, 256, 257, 1024, 1025, 4096, 65536, 65537}) {
        SCOPED_TRACE(n);
        groups::CountLevels levels;
        ASSERT_TRUE(levels.allocate(n));
        std::vector<uint16_t> plain(static_cast<size_t>(n), 0);
        uint32_t total = 0;
        for (int step = 0; step < 4000; ++step) {
            // Mostly small symbols, as the models see them, and some anywhere.
            const int s = rng() % 4 ? static_cast<int>(rng() % (n < 40 ? n : 40))
                                    : static_cast<int>(rng() % n);
            levels.add(s, 1);
            ++plain[s];
            ++total;
            if (step % 1000 == 999) {
                uint16_t removed = 0;
                for (uint16_t& q : plain) {
                    removed = static_cast<uint16_t>(removed + q / 2);
                    q = static_cast<uint16_t>((q + 1) / 2);
                }
                ASSERT_EQ(levels.halve(), removed);
                total -= removed;
            }
            const uint32_t f = rng() % total;
            uint32_t cum = 0;
            const int found = levels.find(f, cum);
            uint32_t below = 0;
            int expect = 0;
            while (below + plain[expect] <= f) below += plain[expect++];
            ASSERT_EQ(found, expect);
            ASSERT_EQ(cum, below);
            ASSERT_EQ(levels.count(found), plain[found]);
            const int k = static_cast<int>(rng() % (n + 1));
            uint32_t prefix = 0;
            for (int v = 0; v < k; ++v) prefix += plain[v];
            ASSERT_EQ(levels.below(k), prefix);
        }
    }
}

}  // namespace
}  // namespace jq
