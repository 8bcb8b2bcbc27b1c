/*
 * Checks that the delta decoder and the writer's forward transform undo each other: fixed vectors
 * pin the coded bytes in both directions, then longer generated data is coded and read back
 * through the filter.
 */
#include "filters/delta_filter.h"

#include <gtest/gtest.h>

#include <random>

#include "memory_stage.h"
#include "writer/filter_transforms.h"

namespace jq {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(DeltaFilter, Examples) {
    // Each plain byte is the coded byte plus the plain byte distance places earlier, modulo 256,
    // and the first distance bytes pass unchanged. At distance 1, 0x03 + 0xFF gives 0x02.
    struct Case {
        int distance;
        Bytes coded, plain;
    } cases[] = {
        {1, {0x01, 0x01, 0x01, 0xFF}, {0x01, 0x02, 0x03, 0x02}},
        {3, {0x10, 0x20, 0x30, 0x01, 0x01, 0x01}, {0x10, 0x20, 0x30, 0x11, 0x21, 0x31}},
        {9, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 2, 3}},
    };
    for (const Case& c : cases) {
        DeltaFilter f(new MemoryStage(c.coded), c.distance);
        Bytes got;
        for (size_t i = 0; i < c.coded.size(); ++i) {
            int b;
            ASSERT_EQ(f.readByte(b), kOk);
            got.push_back(static_cast<uint8_t>(b));
        }
        EXPECT_EQ(got, c.plain) << c.distance;
        DeltaForward fwd(c.distance);
        // The transform overwrites its buffer, so it works on a copy.
        Bytes again = c.plain;
        fwd.apply(again.data(), again.size());
        EXPECT_EQ(again, c.coded) << c.distance;
    }
}

// Every distance over random data, with the files of a block read in pieces of varying size
// (bulk and single reads mixed): the history runs on across file boundaries.
TEST(DeltaFilter, RoundTripEveryDistanceWithMixedReads) {
    std::mt19937 rng(5);
    for (int d = 1; d <= 9; ++d) {
        Bytes plain(3000);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<uint8_t>(i % 7 == 0 ? rng() : i * 3);
        Bytes coded = plain;
        DeltaForward(d).apply(coded.data(), coded.size());
        DeltaFilter f(new MemoryStage(coded), d);
        Bytes got(plain.size());
        size_t at = 0;
        while (at < got.size()) {
            // A draw of 0 to 49, capped at what is left. As bytes still remain here, 0 comes only
            // from the draw; it selects the single-byte read, which keeps the loop advancing.
            size_t n = std::min<size_t>(rng() % 50, got.size() - at);
            if (n == 0) {
                int b;
                ASSERT_EQ(f.readByte(b), kOk);
                got[at++] = static_cast<uint8_t>(b);
            } else {
                ASSERT_EQ(f.read(got.data() + at, n), kOk);
                at += n;
            }
        }
        EXPECT_EQ(got, plain) << d;
    }
}

}  // namespace
}  // namespace jq
