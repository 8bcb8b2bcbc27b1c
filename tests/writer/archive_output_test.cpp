// The volume layout of the writer's output, checked on the files themselves.
#include "writer/archive_output.h"

#include <gtest/gtest.h>

#include <numeric>

#include "temp_dir.h"
#include "writer/section_sink.h"

namespace jq {
namespace {

using testing::readAll;
using testing::TempDir;

// Values climb by one and wrap after 255, so counting(4097, 7) begins and ends with 7. A byte
// lost, doubled or moved shows up in a comparison, unless the shift is a multiple of 256.
std::vector<uint8_t> counting(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Joins the files in the order given. Fed with fileNames(), where the base name comes last, it
// rebuilds the one stream that the volumes were cut from.
std::vector<uint8_t> concat(const std::vector<std::string>& files) {
    std::vector<uint8_t> all;
    for (const std::string& f : files) {
        std::vector<uint8_t> b = readAll(f);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

TEST(ArchiveOutput, SingleFileWithStubCountsPositionsFromTheArchiveStart) {
    TempDir dir;
    ArchiveOutput out;
    std::vector<uint8_t> stub = counting(4097, 7);
    ASSERT_EQ(out.open(dir / "a.exe", 0, stub, false), kOk);
    // The archive begins right behind the stub, and position() counts from there: offset 0 here is
    // byte 4097 of the file. The stub's odd length makes sure nothing relies on an aligned start.
    EXPECT_EQ(out.archiveStart(), 4097u);
    StreamPosition p = out.position();
    EXPECT_EQ(p.volume, 0);
    EXPECT_EQ(p.offset, 0u);
    std::vector<uint8_t> data = counting(1000);
    out.write(data.data(), data.size());
    EXPECT_EQ(out.position().offset, 1000u);
    ASSERT_EQ(out.finish(ArchiveTrailer::current()), kOk);

    std::vector<uint8_t> file = readAll(dir / "a.exe");
    ASSERT_EQ(file.size(), 4097u + 1000u + 32u);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), file.begin()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 4097));
    ArchiveTrailer t = parseTrailer(file.data() + file.size() - 32);
    // finish() enters the start and the last volume into the trailer itself; the caller hands over
    // a trailer without them.
    EXPECT_EQ(t.archiveStart, 4097u);
    EXPECT_EQ(t.lastVolume, 0);
    EXPECT_TRUE(t.magicOk());
    // Only the final name may remain, so a temporary file left beside it would fail here.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"a.exe"});
}

TEST(ArchiveOutput, VolumesSplitOneContinuousStream) {
    // Cuts at every size, with the trailer fitting into the last volume or forcing one more.
    struct Case {
        size_t dataBytes;
        uint64_t volumeSize;
        std::vector<uint64_t> sizes;  // of .k00, .k01, ..., base
    };
    // 250 bytes fill two volumes of 100 and leave 50, which with the 32-byte trailer make 82. 200
    // bytes end exactly at a volume end, so the trailer stands alone. 10 + 32 = 42 fits one
    // volume, which then has just the base name.
    const Case cases[] = {
        {250, 100, {100, 100, 82}},
        {180, 100, {100, 80, 32}},  // 80 + 32 > 100: the trailer goes into a volume of its own
        {200, 100, {100, 100, 32}},
        {10, 100, {42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataBytes);
        TempDir dir;
        ArchiveOutput out;
        ASSERT_EQ(out.open(dir / "set.jq", c.volumeSize, {}, false), kOk);
        std::vector<uint8_t> data = counting(c.dataBytes);
        // Mixed write sizes, so both the byte and the bulk path cross the volume ends.
        const size_t bulk = std::min<size_t>(33, data.size());
        // The 10-byte case goes out whole in this call, and the loop after it has nothing left to
        // do.
        out.write(data.data(), bulk);
        for (size_t i = bulk; i < data.size(); ++i) out.putByte(data[i]);
        ASSERT_EQ(out.finish(ArchiveTrailer::current()), kOk);
        const std::vector<std::string>& names = out.fileNames();
        ASSERT_EQ(names.size(), c.sizes.size());
        for (size_t v = 0; v < names.size(); ++v) {
            // A volume's name depends on the index of the last volume, since that one carries the
            // base name. The names can therefore be checked only after finish() has settled the
            // count.
            EXPECT_EQ(names[v], volumeFileName(dir / "set.jq", static_cast<int>(v),
                                               static_cast<int>(names.size()) - 1));
            EXPECT_EQ(readAll(names[v]).size(), c.sizes[v]) << names[v];
        }
        std::vector<uint8_t> all = concat(names);
        ASSERT_EQ(all.size(), data.size() + 32);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));
        ArchiveTrailer t = parseTrailer(all.data() + all.size() - 32);
        // Volumes are numbered from 0, so a set of three files stores 2.
        EXPECT_EQ(t.lastVolume, names.size() - 1);
        EXPECT_EQ(t.archiveStart, 0u);
    }
}

TEST(ArchiveOutput, SectionsNeverStartAtTheEndOfAFullVolume) {
    TempDir dir;
    ArchiveOutput out;
    ASSERT_EQ(out.open(dir / "x", 64, {}, false), kOk);
    std::vector<uint8_t> data = counting(64);
    out.write(data.data(), data.size());
    StreamPosition p = out.position();
    // The 64 bytes fill volume 0 to its end. The position must already name the next volume, or a
    // section starting here would be recorded at a place where volume 0 has no byte left to read.
    EXPECT_EQ(p.volume, 1);
    EXPECT_EQ(p.offset, 0u);
    ASSERT_EQ(out.finish(ArchiveTrailer::current()), kOk);
    // The base file holds nothing but the trailer here. A name without an extension gets .k00
    // appended, where setup.exe in the next test has its extension replaced.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"x", "x.k00"}));
}

TEST(ArchiveOutput, StubLeadsTheLastVolumeOfASet) {
    TempDir dir;
    ArchiveOutput out;
    std::vector<uint8_t> stub = counting(301, 100);
    ASSERT_EQ(out.open(dir / "setup.exe", 128, stub, false), kOk);
    // Unlike in a single file, the archive start stays 0 in a set, although a stub is given.
    EXPECT_EQ(out.archiveStart(), 0u);
    std::vector<uint8_t> data = counting(200);
    out.write(data.data(), data.size());  // volumes 0 (128 bytes) and 1 (72 bytes)
    // Volume 1 is closed early, at 72 of its 128 bytes, because the stub has to open a file of its
    // own. Whatever is written from here on lands behind the stub.
    ASSERT_EQ(out.beginLastVolume(), kOk);
    StreamPosition p = out.position();
    EXPECT_EQ(p.volume, 2);
    EXPECT_EQ(p.offset, 301u);  // positions in the last volume count from its file start
    std::vector<uint8_t> tail = counting(500);  // no size limit in the stub's volume
    out.write(tail.data(), tail.size());
    ASSERT_EQ(out.finish(ArchiveTrailer::current()), kOk);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"setup.exe", "setup.k00", "setup.k01"}));
    EXPECT_EQ(readAll(dir / "setup.k00").size(), 128u);
    EXPECT_EQ(readAll(dir / "setup.k01").size(), 72u);
    std::vector<uint8_t> last = readAll(dir / "setup.exe");
    ASSERT_EQ(last.size(), 301u + 500u + 32u);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), last.begin()));
    ArchiveTrailer t = parseTrailer(last.data() + last.size() - 32);
    EXPECT_EQ(t.lastVolume, 2);
    EXPECT_EQ(t.archiveStart, 0u);
}

TEST(ArchiveOutput, RefusesToReplaceAndLeavesNothingBehindOnFailure) {
    TempDir dir;
    testing::writeAll(dir / "old.jq", {1, 2, 3});
    {
        ArchiveOutput out;
        // The last argument of open() permits replacing. Without it an existing base name is
        // refused at once, before anything is written, and errorFile() tells which name was in the
        // way.
        EXPECT_EQ(out.open(dir / "old.jq", 0, {}, false), kErrOpenFile);
        EXPECT_EQ(out.errorFile(), dir / "old.jq");
    }
    EXPECT_EQ(readAll(dir / "old.jq"), (std::vector<uint8_t>{1, 2, 3}));
    {
        // A volume name taken by an existing file is found when the set is complete.
        testing::writeAll(dir / "new.k00", {9});
        ArchiveOutput out;
        ASSERT_EQ(out.open(dir / "new.jq", 64, {}, false), kOk);
        std::vector<uint8_t> data = counting(100);
        out.write(data.data(), data.size());
        // 100 bytes with 64 to a volume need a new.k00, the name taken above. The other volumes of
        // the set must not stay behind either, as the listing below checks.
        EXPECT_EQ(out.finish(ArchiveTrailer::current()), kErrOpenFile);
    }
    {
        // Given up half-way: the temporaries go.
        ArchiveOutput out;
        ASSERT_EQ(out.open(dir / "gone.jq", 64, {}, false), kOk);
        std::vector<uint8_t> data = counting(200);
        out.write(data.data(), data.size());
    }
    // Each output above lives in its own scope, so its destructor has run by now. What is left are
    // the two files that the test itself created.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"new.k00", "old.jq"}));
    {
        ArchiveOutput out;
        ASSERT_EQ(out.open(dir / "old.jq", 0, {}, true), kOk);
        ASSERT_EQ(out.finish(ArchiveTrailer::current()), kOk);
        // With replacing allowed the old three bytes are gone, and an archive without any data is
        // just its trailer.
        EXPECT_EQ(readAll(dir / "old.jq").size(), 32u);
    }
}

TEST(SectionSink, PadsEachSectionToWholeWordsFromItsOwnStart) {
    TempDir dir;
    ArchiveOutput out;
    // A stub of 3 bytes puts every section off the word grid of the file. Padding that counted
    // from the file start would give other sizes than those expected below.
    ASSERT_EQ(out.open(dir / "s.exe", 0, std::vector<uint8_t>(3, 0xEE), false), kOk);
    SectionSink sink(out);
    EXPECT_EQ(sink.begin().offset, 0u);
    // The temporary vector lives until the end of the full expression, so its data() is valid
    // throughout the call.
    sink.write(counting(5, 1).data(), 5);
    sink.alignToWord();
    EXPECT_EQ(sink.size(), 8u);
    // begin() starts a new section and sets size() back to 0, while the offset goes on from the 5
    // bytes and 3 of padding before it.
    EXPECT_EQ(sink.begin().offset, 8u);
    sink.alignToWord();  // nothing to pad at a boundary
    EXPECT_EQ(sink.size(), 0u);
    // An enciphered stretch takes whole 16-byte blocks from its first byte on.
    const uint8_t key[16] = {1, 2, 3};
    sink.putByte(0xAA);
    sink.beginEnciphered(key);
    sink.putByte(0x55);
    sink.endEnciphered();
    // One plain byte takes up a word and one enciphered byte a full block, 20 bytes in all.
    EXPECT_EQ(sink.size(), 4u + 16u);
    ASSERT_EQ(out.finish(ArchiveTrailer::current()), kOk);
    EXPECT_EQ(readAll(dir / "s.exe").size(), 3u + 8u + 20u + 32u);
}

}  // namespace
}  // namespace jq
