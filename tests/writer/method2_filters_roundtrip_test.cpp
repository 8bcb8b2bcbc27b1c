// Method 2 and the executable and delta filters through the whole writer and reader: blocks
// forced to a filter by their type and blocks that code their filter, x86 code and records,
// in an encrypted archive cut into volumes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "archive/archive_reader.h"
#include "crypto/key.h"
#include "extract/extractor.h"
#include "extract/paths.h"
#include "temp_dir.h"
#include "writer/archive_writer.h"

namespace jq {
namespace {

using testing::readAll;
using testing::TempDir;
using Bytes = std::vector<uint8_t>;

// Records of 3 bytes that change slowly (pixels), what the delta filter is for.
Bytes records(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes v(n);
    int r = 10, g = 100, b = 200;
    for (size_t i = 0; i + 2 < n; i += 3) {
        r += static_cast<int>(rng() % 5) - 2;
        g += static_cast<int>(rng() % 3) - 1;
        b += static_cast<int>(rng() % 7) - 3;
        v[i] = static_cast<uint8_t>(r), v[i + 1] = static_cast<uint8_t>(g);
        v[i + 2] = static_cast<uint8_t>(b);
    }
    return v;
}

// 32-bit x86 code: MinGW's i686 runtime when installed, else calls and jumps spread over
// other bytes.
std::vector<Bytes> x86Files() {
    std::vector<Bytes> files;
    for (const char* p : {"/usr/lib/gcc/i686-w64-mingw32/12-posix/libgcc_s_dw2-1.dll",
                          "/usr/i686-w64-mingw32/lib/zlib1.dll"}) {
        Bytes b = readAll(p);
        if (!b.empty()) files.push_back(std::move(b));
    }
    if (files.empty()) {
        std::mt19937 rng(4);
        Bytes b(200000);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = i % 11 == 0 ? 0xE8 : static_cast<uint8_t>(rng() % 8);
        files.push_back(std::move(b));
    }
    return files;
}

std::string fileName(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "f%d", n);
    return name;
}

TEST(Method2AndFilters, EncryptedVolumeSetRoundTrip) {
    const std::vector<Bytes> code = x86Files();
    struct Block {
        int type, method, filter;
        std::vector<Bytes> files;
    };
    // The last x86 file of the first block ends one byte into a call's operand.
    std::vector<Bytes> exeFiles = code;
    exeFiles.insert(exeFiles.begin() + 1, Bytes{});
    exeFiles.push_back(Bytes{0x55, 0x89, 0xE5, 0xE8, 0x10});
    const Block blocks[] = {
        {4, 2, 0, exeFiles},                                // type 4: executable filter
        {2, 1, 1, {code[0]}},                               // filter 1 coded, method 1
        {2, 2, 4, {records(30000, 1), records(20001, 2)}},  // delta distance 3, method 2
        {9, 2, 0, {records(9000, 3)}},                      // type 9: delta distance 3
        {2, 2, 10, {records(5000, 4), Bytes(100, 7)}},      // delta distance 9
    };

    TempDir dir;
    ArchiveWriter w;
    int n = 0;
    for (const Block& b : blocks) {
        BlockOptions o;
        o.type = b.type;
        o.method = b.method;
        o.filter = b.filter;
        o.tableSize = 512;
        o.bufferSize = 1 << 19;
        w.beginBlock(o);
        for (const Bytes& f : b.files) {
            FileEntry e;
            e.name = fileName(n++);
            w.addFile(e, f);
        }
    }
    uint8_t key[16];
    deriveKey(reinterpret_cast<const uint8_t*>("open sesame"), 11, key);
    w.setKey(key);
    w.setVolumeSize(100003);  // enciphered 16-byte blocks straddle the volume ends
    ASSERT_EQ(w.write(dir / "set.jq"), kOk) << w.errorText();
    EXPECT_GT(w.fileNames().size(), 2u);

    ExtractOptions options;
    options.destination = fromHostPath(dir / "out");
    options.password = std::string("open sesame");
    MessageCatalogue messages;
    ArchiveReader reader(options, messages);
    ASSERT_EQ(reader.openArchive(dir / "set.jq"), kOk);
    ProgressSink progress;
    ASSERT_EQ(extractAll(reader, progress), kOk);
    reader.closeArchive();
    n = 0;
    for (const Block& b : blocks)
        for (const Bytes& f : b.files)
            EXPECT_TRUE(readAll(dir / "out" + "/" + fileName(n++)) == f) << n - 1;

    // Another password opens nothing.
    ExtractOptions wrong;
    wrong.password = std::string("open sesame!");
    ArchiveReader other(wrong, messages);
    EXPECT_EQ(other.openArchive(dir / "set.jq"), kErrBadKey);
}

}  // namespace
}  // namespace jq
