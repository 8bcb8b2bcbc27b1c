// Packed sizes from block starts: the next start of anything in the stream ends a block, across
// volumes too; what cannot be measured stays unknown.
#include "archive/block_extents.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace jq {
namespace {

// The position counts from the start of its own volume, not from the start of the whole stream.
// The volume number is cut to 8 bits, so it must stay below 256.
BlockEntry at(int volume, uint64_t position) {
    BlockEntry b;
    b.volume = static_cast<uint8_t>(volume);
    b.position = position;
    return b;
}

using Sizes = std::vector<std::optional<uint64_t>>;

TEST(BlockExtents, EachBlockRunsToTheNextStart) {
    struct Case {
        const char* what;
        std::vector<BlockEntry> blocks;
        int headerVolume;
        uint64_t header;
        int catalogueVolume;
        uint64_t catalogue;
        std::map<int, uint64_t> volumes;  // stream bytes per volume; a missing one unknown
        Sizes want;
    };
    const std::optional<uint64_t> none;
    // Sizes come back in table order, though the blocks may lie in any order. Starts 0, 0, 0, 40
    // with the header at 90 give 0, 0, 40 and 50: of equal starts, the last in the table gets the
    // bytes. With no later start, the 32-byte trailer closing the last volume is the end: 480 - 32
    // - 100 = 348.
    const std::vector<Case> cases = {
        {"one volume", {at(0, 0), at(0, 100)}, 0, 250, 0, 300, {{0, 400}}, {100, 150}},
        {"a folder block shares the next block's start",
         {at(0, 0), at(0, 0), at(0, 0), at(0, 40)},
         0,
         90,
         0,
         95,
         {{0, 200}},
         {0, 0, 40, 50}},
        {"the trailer ends a block that comes after the other sections",
         {at(0, 100)},
         0,
         0,
         0,
         50,
         {{0, 480}},
         {348}},
        {"across two volume ends",
         {at(0, 10), at(2, 30)},
         2,
         80,
         3,
         0,
         {{0, 100}, {1, 1000}, {2, 500}, {3, 64}},
         {90 + 1000 + 30, 50}},
        {"a missing volume on the way",
         {at(0, 10), at(2, 30)},
         2,
         80,
         3,
         0,
         {{0, 100}, {2, 500}, {3, 64}},
         {none, 50}},
        {"a block beyond the trailer",
         {at(0, 0), at(0, 900)},
         0,
         50,
         0,
         60,
         {{0, 100}},
         {50, none}},
        {"blocks out of order", {at(0, 200), at(0, 0)}, 0, 300, 0, 350, {{0, 400}}, {100, 200}},
    };
    for (const Case& c : cases) {
        ArchiveTrailer t;
        t.headerVolume = static_cast<uint16_t>(c.headerVolume);
        t.headerPosition = c.header;
        t.catalogueVolume = static_cast<uint16_t>(c.catalogueVolume);
        t.cataloguePosition = c.catalogue;
        // The map is sorted, so its last key is the highest volume; a case must list at least one.
        t.lastVolume = static_cast<uint16_t>(c.volumes.rbegin()->first);
        // A volume missing from the map gives no value rather than 0, which would turn the unknown
        // size into 90 + 0 + 30 = 120.
        const VolumeLength length = [&](int v) -> std::optional<uint64_t> {
            auto it = c.volumes.find(v);
            return it == c.volumes.end() ? std::nullopt : std::optional<uint64_t>(it->second);
        };
        EXPECT_EQ(packedSizes(c.blocks, t, length), c.want) << c.what;
    }
}

}  // namespace
}  // namespace jq
