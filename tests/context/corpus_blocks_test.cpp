// Method-3 and text-filter blocks of the reference archives, decoded straight from their block
// offsets (the archives are unencrypted and start at file offset 0), each entry checked against
// its stored CRC.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coder/crc32.h"
#include "coder/range_decoder.h"
#include "coder/stage.h"
#include "filters/delta_filter.h"
#include "filters/exe_filter.h"
#include "filters/text_filters.h"
#include "corpus.h"
#include "methods/context/context_stage.h"

namespace jq {
namespace {

// Stands in for the stored method: every byte uniform over 256 values.
class UniformStage : public DecodeStage {
  public:
    ErrorCode readByte(int& out) override {
        out = static_cast<int>(coder_->uniform(256));
        return kOk;
    }
};

struct Entry {
    uint32_t size;
    uint32_t crc;
};

// One block and what it should decode to. The entries are in stream order and share one range
// decoder and one stack of stages, so none can be decoded without those before it.
struct CorpusBlock {
    const char* file;
    uint32_t offset;
    int type;
    int method;
    int filter;
    uint32_t modelSize;
    uint32_t bufferSize;
    std::vector<Entry> entries;
};

// Returns an empty vector when the file cannot be opened, which the caller reports as a missing
// corpus file.
std::vector<uint8_t> readCorpusFile(const std::string& name) {
    std::vector<uint8_t> data;
    std::string path = test::corpusPath(name);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

class CorpusBlocks : public ::testing::TestWithParam<CorpusBlock> {};

TEST_P(CorpusBlocks, EveryEntryMatchesItsCrc) {
    const CorpusBlock& b = GetParam();
    std::vector<uint8_t> file = readCorpusFile(b.file);
    ASSERT_FALSE(file.empty()) << "corpus file missing: " << b.file;
    ASSERT_LT(b.offset, file.size());
    MemorySource src(file.data() + b.offset, file.size() - b.offset);
    RangeDecoder coder;
    ASSERT_EQ(coder.start(src), kOk);
    int filter = b.filter;
    // These three block types imply their filter and override the one in the table: the block at
    // offset 40292 lists filter 0 but is type 1, so it runs with 17.
    if (b.type == 1) filter = 17;
    if (b.type == 3) filter = 18;
    if (b.type == 4) filter = 1;
    // The chain is built from the inside out, each filter wrapping the stage before it. Only the
    // outermost stage is held by the test, in top.
    DecodeStage* method;
    if (b.method == 3)
        method = new ContextModelStage(b.modelSize, b.bufferSize, b.type == 4 || b.type == 5);
    else
        method = new UniformStage;
    // Kept apart from method because later wrapping hides the filter, yet it must still be told
    // where each entry begins.
    ExeFilter* exe = nullptr;
    if (filter == 1) {
        exe = new ExeFilter(method);
        method = exe;
    } else if (filter >= 2 && filter <= 10) {
        // Filter numbers 2 to 10 become arguments 1 to 9; the block at offset 62836 has filter 3
        // and passes 2.
        method = new DeltaFilter(method, filter - 1);
    }
    std::unique_ptr<DecodeStage> top(stackTextFilters(method, filter, b.method));
    ASSERT_EQ(top->start(coder), kOk);
    for (size_t i = 0; i < b.entries.size(); ++i) {
        // The CRC starts afresh for each entry while the stages carry on. An entry of size 0 reads
        // nothing, so its expected value 0 is that of the untouched preset.
        uint32_t crc = kCrcPreset;
        if (exe) exe->beginFile(b.entries[i].size);
        for (uint32_t k = 0; k < b.entries[i].size; ++k) {
            int v = -1;
            ASSERT_EQ(top->readByte(v), kOk);
            crc = crcUpdate(crc, static_cast<uint8_t>(v));
        }
        EXPECT_EQ(crcValue(crc), b.entries[i].crc) << "entry " << i;
    }
    // Called after the last byte of the last entry, so an error found only at the end of the block
    // still fails the test.
    EXPECT_EQ(top->finish(), kOk);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, CorpusBlocks,
    ::testing::Values(
        CorpusBlock{"cm.exe", 0, 2, 3, 0, 1 << 20, 1 << 20, {{40000, 0xc2c95a68}, {0, 0}}},
        CorpusBlock{"cm.exe", 9776, 5, 3, 0, 2 << 20, 65536, {{30000, 0xb5f7385f}}},
        CorpusBlock{
            "cm.exe", 40292, 1, 3, 0, 1 << 20, 1 << 20, {{20000, 0x49282e87}, {20000, 0x6f6d5657}}},
        CorpusBlock{"cm.exe", 45756, 3, 3, 0, 1 << 20, 16384, {{25000, 0x245b12f4}}},
        CorpusBlock{"cm.exe", 49328, 4, 3, 1, 3 << 20, 1 << 20, {{30000, 0x99884983}}},
        CorpusBlock{"cm.exe", 62836, 2, 3, 3, 1 << 20, 16384, {{20000, 0x43cf5e9b}}},
        CorpusBlock{"cm_restart.exe", 0, 2, 3, 0, 1 << 20, 1 << 20, {{620000, 0x327d536a}}},
        CorpusBlock{"text_filters.exe", 14832, 2, 0, 17, 0, 0, {{600, 0x83af7f75}}}));

}  // namespace
}  // namespace jq
