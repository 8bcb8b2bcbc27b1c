#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "archive/archive_reader.h"
#include "archive/archive_stream.h"
#include "extract/extract_util.h"
#include "extract/extractor.h"
#include "extract/paths.h"
#include "platform/files.h"
#include "platform/ui.h"

namespace jq {
namespace {

using test::corpusPath;
using test::readBytes;
using test::TempDir;
using test::writeBytes;

#define REQUIRE_CORPUS(var, name)       \
    std::string var = corpusPath(name); \
    ASSERT_TRUE(pathExists(var)) << "reference corpus file missing: " << var

struct ScriptedUi : UserInterface {
    std::vector<std::string> asked, volumeRequests;
    std::function<bool(const std::string&)> answer = [](const std::string&) { return false; };
    std::function<bool(const std::string&)> volume = [](const std::string&) { return false; };
    void showMessage(const std::string&) override {}
    bool ask(const std::string& text) override {
        asked.push_back(text);
        return answer(text);
    }
    void showError(const std::string&) override {}
    bool requestVolume(const std::string& text, const std::string& fileName) override {
        volumeRequests.push_back(text);
        return volume(fileName);
    }
};

TEST(ArchiveStream, WordsStraddleVolumesAndMissingVolumesAreAskedFor) {
    TempDir dir;
    writeBytes(dir / "set.k00", {1, 2, 3, 4, 5, 6});
    writeBytes(dir / "set.k01", {7});
    std::vector<uint8_t> last = {8, 9, 10, 11, 12, 13, 14, 15};
    ScriptedUi ui;
    MessageCatalogue messages(&ui);
    ArchiveStream stream(messages);
    ASSERT_EQ(stream.openStream(dir / "set"), kErrOpenFile);  // not there yet
    writeBytes(dir / "set", last);
    ASSERT_EQ(stream.openStream(dir / "set"), kOk);
    stream.setArchiveStart(2);
    stream.setLastVolume(2);

    ASSERT_EQ(stream.seek(0, 2), kOk);  // volume 0 offsets count from archiveStart
    std::vector<int> got;
    for (int i = 0; i < 8; ++i) got.push_back(stream.getByte());
    EXPECT_EQ(got, (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(stream.lastError(), kOk);
    EXPECT_EQ(stream.currentVolume(), 2);
    EXPECT_EQ(stream.bytesRead(), 8u);

    // A seek drops the rest of the word; in other volumes offsets count from the file's start.
    ASSERT_EQ(stream.seek(1, 0), kOk);
    EXPECT_EQ(stream.getByte(), 7);
    stream.alignToWord();
    EXPECT_EQ(stream.bytesRead(), 12u);

    // Past the end of the last volume: a read error naming the file, not a request for more.
    ASSERT_EQ(stream.seek(2, 6), kOk);
    stream.getByte();
    EXPECT_EQ(stream.lastError(), kErrReadFile);
    EXPECT_EQ(messages.errorMessage(kErrReadFile),
              "ERROR 006: Unable to read from file '" + (dir / "set") + "'.");
    EXPECT_TRUE(ui.volumeRequests.empty());

    // A missing volume is asked for by number until it appears (here: at the second request).
    std::remove((dir / "set.k00").c_str());
    ui.volume = [&](const std::string& name) {
        if (ui.volumeRequests.size() == 2) writeBytes(name, {1, 2, 3, 4, 5, 6});
        return true;
    };
    ASSERT_EQ(stream.seek(0, 0), kOk);
    EXPECT_EQ(ui.volumeRequests,
              (std::vector<std::string>(2, "-> Insert volume 0 and press a key.")));
    EXPECT_EQ(stream.getByte(), 3);

    // A user who gives up ends it with "unable to open"; a volume outside the set is refused.
    std::remove((dir / "set.k01").c_str());
    ui.volume = [](const std::string&) { return false; };
    EXPECT_EQ(stream.seek(1, 0), kErrOpenFile);
    EXPECT_EQ(messages.errorMessage(kErrOpenFile),
              "ERROR 002: Unable to open file named '" + (dir / "set.k01") + "'.");
    EXPECT_EQ(stream.seek(3, 0), kErrOpenFile);
}

// A copy of a corpus archive with some of its bytes changed.
std::string patchedCopy(const TempDir& dir, const std::string& source, size_t offsetFromEnd,
                        std::vector<uint8_t> bytes) {
    std::vector<uint8_t> data = readBytes(source);
    for (size_t i = 0; i < bytes.size(); ++i) data[data.size() - offsetFromEnd + i] = bytes[i];
    writeBytes(dir / "patched.exe", data);
    return dir / "patched.exe";
}

TEST(OpenArchive, ImpossibleCountsAreRefusedBeforeAllocating) {
    REQUIRE_CORPUS(stored, "stored.exe");  // 4 entries in one block
    TempDir dir;
    ExtractOptions options;
    MessageCatalogue messages;
    {
        ArchiveReader reader(options, messages);
        ASSERT_EQ(reader.openArchive(stored), kOk);
        EXPECT_EQ(reader.catalogue().size(), 4u);
    }
    // 16 million entries in a 6 KB archive.
    {
        ArchiveReader reader(options, messages);
        EXPECT_EQ(reader.openArchive(patchedCopy(dir, stored, 32, {0xFF, 0xFF, 0xFF})),
                  kErrCorruptData);
        EXPECT_TRUE(reader.catalogue().empty());
        EXPECT_EQ(reader.damage(), "the catalogue claims 16777215 entries in 6492 bytes");
    }
    // The block claims 4 entries, the catalogue holds 3.
    {
        ArchiveReader reader(options, messages);
        EXPECT_EQ(reader.openArchive(patchedCopy(dir, stored, 32, {0, 0, 3})), kErrCorruptData);
        EXPECT_EQ(reader.damage(), "the blocks hold 4 entries, the catalogue 3");
    }
    // A script length of 1 MB (header flags 2, then the length).
    {
        std::vector<uint8_t> data = readBytes(stored);
        const uint8_t* t = data.data() + data.size() - 32;
        size_t header = (size_t{t[17]} << 8 | t[18]);  // a small position in volume 0
        ASSERT_EQ(t[15] | t[16] | t[19] | t[20], 0);
        data[header] = 2;
        data[header + 4] = 0, data[header + 5] = 0, data[header + 6] = 0x10, data[header + 7] = 0;
        writeBytes(dir / "script.exe", data);
        ArchiveReader reader(options, messages);
        EXPECT_EQ(reader.openArchive(dir / "script.exe"), kErrCorruptData);
        EXPECT_EQ(reader.damage(), "a script of 1048576 bytes");
    }
    // Shorter than a trailer.
    {
        writeBytes(dir / "tiny.exe", {'J', 'Q'});
        ArchiveReader reader(options, messages);
        EXPECT_EQ(reader.openArchive(dir / "tiny.exe"), kErrNotArchive);
    }
}

struct Extraction {
    ExtractOptions options;
    ScriptedUi ui;
    MessageCatalogue messages{&ui};
    ArchiveReader reader{options, messages};
    ProgressSink progress;

    Extraction(const std::string& destination) {
        options.destination = fromHostPath(destination);
        options.overwriteAll = false;
    }
};

TEST(Extract, DeclinedEntryIsDecodedWithTheNextWrittenOne) {
    REQUIRE_CORPUS(stored, "stored.exe");  // ABC.txt, empty.txt, bytes.bin, GPL-3.txt
    TempDir dir;
    writeBytes(dir / "bytes.bin", {'k', 'e', 'e', 'p'});
    Extraction x(dir.path);
    x.ui.answer = [](const std::string&) { return false; };
    ASSERT_EQ(x.reader.openArchive(stored), kOk);
    ASSERT_EQ(extractAll(x.reader, x.progress), kOk);

    EXPECT_EQ(x.ui.asked, std::vector<std::string>{"File '" + (dir / "bytes.bin") +
                                                   "' already exists, overwrite"});
    EXPECT_EQ(readBytes(dir / "bytes.bin"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(readBytes(dir / "GPL-3.txt").size(), 6000u);  // its CRC was checked
    EXPECT_EQ(readBytes(dir / "empty.txt").size(), 0u);
    // The declined bytes never count as done: the total bar stops short.
    EXPECT_EQ(x.progress.doneTotal(), 6003u);
    EXPECT_LT(x.progress.lastTotalPosition(), ProgressSink::kFull);

    // Saying yes replaces it.
    Extraction again(dir.path);
    again.ui.answer = [](const std::string&) { return true; };
    ASSERT_EQ(again.reader.openArchive(stored), kOk);
    ASSERT_EQ(extractAll(again.reader, again.progress), kOk);
    EXPECT_EQ(readBytes(dir / "bytes.bin").size(), 256u);
    EXPECT_EQ(again.progress.lastTotalPosition(), ProgressSink::kFull);
}

// A folder is merged, never replaced: existing folders raise no question, the files in them do.
TEST(Extract, ExistingFoldersAreMergedWithoutAQuestion) {
    REQUIRE_CORPUS(tree, "multi_block.exe");  // tree, tree/sub, tree/sub/deeper, tree/empty_dir
    TempDir dir;
    for (const char* folder : {"tree", "tree/sub", "tree/sub/deeper", "tree/empty_dir"})
        ASSERT_TRUE(createDirectory(dir / folder));
    writeBytes(dir / "tree/sub/kept.txt", {'k'});
    Extraction x(dir.path);
    x.ui.answer = [](const std::string&) { return false; };
    ASSERT_EQ(x.reader.openArchive(tree), kOk);
    ASSERT_EQ(extractAll(x.reader, x.progress), kOk);
    EXPECT_TRUE(x.ui.asked.empty()) << x.ui.asked.front();
    EXPECT_EQ(readBytes(dir / "tree/sub/kept.txt"), std::vector<uint8_t>{'k'});

    // Everything is there now: the files are asked about, the folders are not.
    Extraction again(dir.path);
    again.ui.answer = [](const std::string&) { return false; };
    ASSERT_EQ(again.reader.openArchive(tree), kOk);
    ASSERT_EQ(extractAll(again.reader, again.progress), kOk);
    size_t files = 0, folders = 0;
    for (const FileEntry& f : again.reader.catalogue()) (f.isDirectory() ? folders : files)++;
    EXPECT_EQ(folders, 4u);
    EXPECT_EQ(again.ui.asked.size(), files);
    for (const std::string& q : again.ui.asked)
        EXPECT_FALSE(isDirectory(q.substr(6, q.size() - 33))) << q;
}

TEST(Extract, OnlyTheLastEntryPassesOverMoreThanFiftyEntries) {
    REQUIRE_CORPUS(many, "lz1_many.exe");  // block 0 holds 135 entries
    TempDir dir;
    Extraction x(dir.path);
    ASSERT_EQ(x.reader.openArchive(many), kOk);
    auto& catalogue = x.reader.catalogue();
    ASSERT_EQ(x.reader.blocks()[0].fileCount, 135);
    for (auto& f : catalogue) f.flags &= static_cast<uint8_t>(~kEntrySelected);
    FileEntry& last = catalogue[134];
    last.flags |= kEntrySelected;
    ASSERT_EQ(extractAll(x.reader, x.progress), kOk);  // a wrong skip fails the CRC
    std::string name = toHostPath(confinedName(codePageToHost(last.name, 1252)));
    EXPECT_EQ(readBytes(dir / name).size(), last.size);
    EXPECT_EQ(x.progress.grandTotal(), last.size);
    EXPECT_EQ(x.progress.lastTotalPosition(), ProgressSink::kFull);

    // Nothing selected: nothing decoded, nothing written.
    TempDir empty;
    Extraction none(empty.path);
    ASSERT_EQ(none.reader.openArchive(many), kOk);
    for (auto& f : none.reader.catalogue()) f.flags &= static_cast<uint8_t>(~kEntrySelected);
    ASSERT_EQ(extractAll(none.reader, none.progress), kOk);
    std::vector<std::string> names;
    listDirectory(empty.path, names);
    EXPECT_TRUE(names.empty());
}

TEST(Extract, TestModeChecksWithoutWriting) {
    REQUIRE_CORPUS(bad, "bad_crc.exe");
    TempDir dir;
    Extraction x(dir.path);
    x.options.testOnly = true;
    ASSERT_EQ(x.reader.openArchive(bad), kOk);
    EXPECT_EQ(extractAll(x.reader, x.progress), kErrCrc);
    std::vector<std::string> names;
    listDirectory(dir.path, names);
    EXPECT_TRUE(names.empty());
}

TEST(Progress, PositionsOfTheTwoBars) {
    struct Recorder : ProgressView {
        std::vector<int> item, total;
        void setItemName(const std::string&) override {}
        void setItemPosition(int p) override { item.push_back(p); }
        void setTotalPosition(int p) override { total.push_back(p); }
    };
    {
        // Only empty items: both bars full at once.
        Recorder r;
        ProgressSink p(&r);
        p.setGrandTotal(0);
        p.beginItem("a", 0);
        p.update(0);
        EXPECT_EQ(r.item, std::vector<int>{4096});
        EXPECT_EQ(r.total, std::vector<int>{4096});
    }
    {
        // One 1-byte file.
        Recorder r;
        ProgressSink p(&r);
        p.setGrandTotal(1);
        p.beginItem("a", 1);
        p.update(0);
        p.update(1);
        EXPECT_EQ(r.item, (std::vector<int>{0, 4096}));
        EXPECT_EQ(r.total, (std::vector<int>{0, 4096}));
        EXPECT_EQ(p.doneTotal(), 1u);
    }
    {
        // A bar is set only when its position moves; a new item restarts the item bar.
        Recorder r;
        ProgressSink p(&r);
        p.setGrandTotal(3 * 8192);
        p.beginItem("a", 8192);
        p.update(0);
        p.update(1);
        p.update(8192);
        p.beginItem("b", 16384);
        p.update(0);
        p.update(16384);
        EXPECT_EQ(r.item, (std::vector<int>{0, 4096, 0, 4096}));
        EXPECT_EQ(r.total, (std::vector<int>{0, 1365, 4096}));
    }
}

}  // namespace
}  // namespace jq
