// The block table decoder on damaged data: whatever the bytes, a table it accepts holds only
// parameters within the format's ranges; anything else is refused as corrupt data.
#include <gtest/gtest.h>

#include <random>

#include "archive/messages.h"
#include "archive/sections.h"
#include "extract/extract_util.h"

namespace jq {
namespace {

TEST(BlockTable, DamagedTablesAreRefusedOrWithinRange) {
    test::TempDir dir;
    const std::string file = dir / "table";
    std::mt19937 rng(15);
    int accepted = 0, refused = 0;
    for (int n = 0; n < 3000; ++n) {
        std::vector<uint8_t> bytes(48 + rng() % 80);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
        test::writeBytes(file, bytes);
        MessageCatalogue messages;
        ArchiveStream stream(messages);
        ASSERT_EQ(stream.openStream(file), kOk);
        ASSERT_EQ(stream.seek(0, 0), kOk);
        std::vector<BlockEntry> blocks;
        std::string damage;
        const ErrorCode e = decodeBlockTable(stream, 1 + n % 3, false, blocks, &damage);
        if (e < 0) {
            ++refused;
            continue;
        }
        ++accepted;
        for (const BlockEntry& b : blocks) {
            const bool lz = b.method == kMethodLz1 || b.method == kMethodLz2;
            EXPECT_TRUE(lz ? b.tableSize >= 16 && b.tableSize <= 16384 : b.tableSize == 0) << n;
            EXPECT_TRUE(b.method > 0 ? b.bufferSize >= 16384 && b.bufferSize <= (1 << 24)
                                     : b.bufferSize == 0)
                << n;
            EXPECT_TRUE(b.method == kMethodContext
                            ? b.modelSize >= (1 << 20) && b.modelSize <= (1 << 28)
                            : b.modelSize == 0)
                << n;
            EXPECT_GE(b.fileCount, 0) << n;
        }
        if (HasFailure()) return;
    }
    // Both outcomes occur, so both paths were walked.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace jq
