// How the files of a kind are cut into blocks: even shares, whole files, the largest block.
#include "writer/block_cuts.h"

#include <gtest/gtest.h>

#include <vector>

namespace jq {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// An eighth of 160 MiB is 20 MiB and is used as it is. An eighth of 40 MiB would be 5 and is
// raised to 16, an eighth of 1024 MiB would be 128 and is lowered to 32.
TEST(BlockCuts, PieceFollowsTheWholeInputWithinBounds) {
    const BlockSizing s;  // an eighth of the input, from 16 to 32 MiB
    struct Case {
        uint64_t total, piece;
    } cases[] = {
        {0, 16 * kMiB},          {40 * kMiB, 16 * kMiB},   {160 * kMiB, 20 * kMiB},
        {256 * kMiB, 32 * kMiB}, {1024 * kMiB, 32 * kMiB},
    };
    for (const Case& c : cases) EXPECT_EQ(s.pieceFor(c.total), c.piece) << c.total;
}

TEST(BlockCuts, FilesAreCutIntoEvenShares) {
    struct Case {
        const char* what;
        std::vector<uint64_t> sizes;
        // piece is the size aimed at and decides the number of shares: 5 bytes at 4 are 1.25
        // pieces and make one, 6 bytes are 1.5 and make two. most is the limit at which a block is
        // cut further: of four files of 3 bytes, only two fit into 7.
        uint64_t piece, most;
        // Index of the first file of each block; without files there are no blocks.
        std::vector<size_t> starts;
    } cases[] = {
        {"no files", {}, 4, 32, {}},
        {"one block when all fit the piece", {1, 1, 1}, 4, 32, {0}},
        {"a quarter piece more rounds down", {2, 2, 1}, 4, 32, {0}},
        {"half a piece more rounds up", {2, 2, 2}, 4, 32, {0, 1}},
        {"equal files, two pieces", {1, 1, 1, 1, 1, 1, 1, 1}, 4, 32, {0, 4}},
        {"equal files, four pieces", {2, 2, 2, 2, 2, 2, 2, 2}, 4, 32, {0, 2, 4, 6}},
        // Shares end at 10 and 20: the cuts fall where the running total is nearest.
        {"uneven files", {3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 10, 32, {0, 3, 7}},
        {"a large file alone", {1, 1, 40, 1, 1}, 10, 32, {0, 2, 3}},
        {"a file larger than most stays one block", {100}, 10, 32, {0}},
        {"most splits a share", {3, 3, 3, 3}, 100, 7, {0, 2}},
        {"empty files among the others", {0, 0, 5, 0, 5, 0}, 5, 32, {0, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blockStarts(c.sizes, c.piece, c.most), c.starts) << c.what;
}

TEST(BlockCuts, EveryFileIsInExactlyOneBlockOfAtMostMost) {
    std::vector<uint64_t> sizes;
    uint64_t x = 12345;
    for (int k = 0; k < 500; ++k) {
        // Unsigned overflow wraps by definition, so the sizes are the same on every run and
        // platform.
        x = x * 6364136223846793005u + 1442695040888963407u;
        sizes.push_back((x >> 33) % (3 * kMiB));
    }
    // The last two pieces are larger than the 8 MiB limit, so there the limit has to do the
    // cutting.
    for (uint64_t piece : {kMiB, 4 * kMiB, 32 * kMiB, 1000 * kMiB}) {
        const std::vector<size_t> starts = blockStarts(sizes, piece, 8 * kMiB);
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts[0], 0u);
        for (size_t b = 0; b < starts.size(); ++b) {
            const size_t end = b + 1 < starts.size() ? starts[b + 1] : sizes.size();
            // With the first start at 0, strictly rising starts mean that no file is left out or
            // taken twice.
            ASSERT_LT(starts[b], end) << "an empty block at " << b;
            uint64_t size = 0;
            for (size_t k = starts[b]; k < end; ++k) size += sizes[k];
            // A file is never divided, so a block of one file may exceed the limit.
            EXPECT_TRUE(size <= 8 * kMiB || end - starts[b] == 1) << "block " << b;
        }
    }
}

}  // namespace
}  // namespace jq
