// Archives with hostile or unusual stored names and long volume sets, written by the writer and
// extracted the way jqarc does it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "archive/archive_reader.h"
#include "extract/extract_util.h"
#include "extract/extractor.h"
#include "extract/paths.h"
#include "extract/stage_factory.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "writer/archive_writer.h"

namespace jq {
namespace {

using test::readBytes;
using test::TempDir;

FileEntry named(const std::string& name) {
    FileEntry e;
    e.name = name;
    e.attributes = kAttrArchive;
    e.modifiedDay = 12000;
    e.accessedDay = 12000;
    e.createdDay = 12000;
    return e;
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Every file (or link) below root, as paths relative to it; links are not followed.
void listTree(const std::string& root, const std::string& prefix, std::vector<std::string>& out) {
    std::vector<std::string> names;
    listDirectory(root, names);
    for (const auto& n : names) {
        std::string path = root + "/" + n;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            listTree(path, prefix + n + "/", out);
        else
            out.push_back(prefix + n);
    }
}

// A user interface that keeps the remarks it is given and answers every question No.
struct Remarks : UserInterface {
    std::vector<std::string> remarks;
    void remark(const std::string& text) override { remarks.push_back(text); }
    void showMessage(const std::string&) override {}
    bool ask(const std::string&) override { return false; }
    void showError(const std::string&) override {}
};

struct Extraction {
    ExtractOptions options;
    MessageCatalogue messages;
    ArchiveReader reader{options, messages};
    ProgressSink progress;
    explicit Extraction(const std::string& destination) {
        options.destination = fromHostPath(destination);
        options.overwriteAll = true;
    }
    ErrorCode run(const std::string& archive) {
        ErrorCode e = reader.openArchive(archive);
        return e < 0 ? e : extractAll(reader, progress);
    }
};

TEST(SafeExtraction, StoredNamesNeverLeaveTheDestination) {
    TempDir dir;
    ArchiveWriter w;
    BlockOptions stored;
    stored.method = 0;
    w.beginBlock(stored);
    const std::vector<std::pair<std::string, std::string>> cases = {
        // stored name -> where it lands below the destination
        {"..\\..\\evil.txt", "evil.txt"},   {"a\\..\\..\\..\\b.txt", "b.txt"},
        {"sub/../../c.txt", "c.txt"},       {"C:\\abs\\x.txt", "abs/x.txt"},
        {"\\root.txt", "root.txt"},         {"D:rel\\y.txt", "rel/y.txt"},
        {"dots\\...\\...\\z.txt", "z.txt"}, {"Caf\xE9.txt", "Caf\xC3\xA9.txt"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        w.addFile(named(cases[i].first), bytesOf("file " + std::to_string(i)));
    ASSERT_EQ(w.write(dir / "hostile.jq"), kOk) << w.errorText();

    Extraction x(dir / "out");
    ASSERT_EQ(x.run(dir / "hostile.jq"), kOk);
    std::vector<std::string> files;
    listTree(dir.path, "", files);
    std::vector<std::string> expected = {"hostile.jq"};
    for (const auto& c : cases) expected.push_back("out/" + c.second);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(readBytes(dir / ("out/" + cases[i].second)), bytesOf("file " + std::to_string(i)))
            << cases[i].first;

    // File names only: every file lands directly in the destination.
    Extraction flat(dir / "flat");
    flat.options.fullPaths = false;
    ASSERT_EQ(flat.run(dir / "hostile.jq"), kOk);
    files.clear();
    listTree(dir / "flat", "", files);
    EXPECT_EQ(files.size(), 8u);
    EXPECT_TRUE(std::find(files.begin(), files.end(), "x.txt") != files.end());
}

TEST(SafeExtraction, AbsoluteNamesOnlyWhenAllowed) {
    TempDir dir;
    std::string target = dir / "elsewhere/abs.txt";
    std::string stored = "C:" + fromHostPath(target).substr(2);  // "C:\\tmp\\..."
    ArchiveWriter w;
    w.beginBlock(BlockOptions{});
    w.addFile(named(stored), bytesOf("absolute"));
    ASSERT_EQ(w.write(dir / "abs.jq"), kOk) << w.errorText();

    Extraction below(dir / "out");
    ASSERT_EQ(below.run(dir / "abs.jq"), kOk);
    EXPECT_FALSE(pathExists(target));
    EXPECT_EQ(readBytes(dir / ("out" + target)), bytesOf("absolute"));

    Extraction allowed(dir / "out2");
    allowed.options.absolutePaths = true;
    ASSERT_EQ(allowed.run(dir / "abs.jq"), kOk);
    EXPECT_EQ(readBytes(target), bytesOf("absolute"));
    EXPECT_FALSE(pathExists(dir / "out2"));
}

// Links already in the destination are never followed: a link in a middle component refuses the
// entry, a link where the entry goes is replaced (after the overwrite question), and nothing
// outside the destination changes.
TEST(SafeExtraction, LinksBelowTheDestinationAreNeverFollowed) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // below out -> target
        std::vector<std::string> entries;  // stored names; a trailing "\\" makes a directory
        bool overwrite;
        ErrorCode result;
        std::vector<std::string> files;  // what out holds afterwards (files and links)
    };
    const std::string target = "../elsewhere/target.txt";
    const Case cases[] = {
        {"directory link", {{"x", "../elsewhere"}}, {"x\\evil.txt"}, true, kErrOpenFile, {"x"}},
        {"file link", {{"evil.txt", target}}, {"evil.txt"}, true, kOk, {"evil.txt"}},
        {"file link, kept", {{"evil.txt", target}}, {"evil.txt"}, false, kOk, {"evil.txt"}},
        {"link in a middle component",
         {{"a", "../elsewhere"}},
         {"a\\b\\c\\evil.txt"},
         true,
         kErrOpenFile,
         {"a"}},
        {"dangling link", {{"evil.txt", "../missing.txt"}}, {"evil.txt"}, true, kOk, {"evil.txt"}},
        {"dangling directory link",
         {{"d", "../missing"}},
         {"d\\evil.txt"},
         true,
         kErrOpenFile,
         {"d"}},
        {"directory entry at a link",
         {{"x", "../elsewhere"}},
         {"x\\", "x\\f.txt"},
         true,
         kOk,
         {"x/f.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(createDirectory(dir / "elsewhere") && createDirectory(dir / "out"));
        test::writeBytes(dir / "elsewhere/target.txt", bytesOf("precious"));
        for (const auto& [link, to] : c.links)
            ASSERT_EQ(symlink(to.c_str(), (dir / ("out/" + link)).c_str()), 0);
        ArchiveWriter w;
        BlockOptions directories;
        directories.type = kBlockDirectory;
        directories.method = 0;
        w.beginBlock(directories);
        for (const std::string& name : c.entries)
            if (name.back() == '\\') w.addDirectory(named(name.substr(0, name.size() - 1)));
        w.beginBlock(BlockOptions{});
        for (const std::string& name : c.entries)
            if (name.back() != '\\') w.addFile(named(name), bytesOf("from the archive"));
        ASSERT_EQ(w.write(dir / "links.jq"), kOk) << w.errorText();

        Extraction x(dir / "out");
        x.options.overwriteAll = c.overwrite;
        EXPECT_EQ(x.run(dir / "links.jq"), c.result);
        std::vector<std::string> outside, inside;
        listTree(dir / "elsewhere", "", outside);
        EXPECT_EQ(outside, std::vector<std::string>{"target.txt"});
        EXPECT_EQ(readBytes(dir / "elsewhere/target.txt"), bytesOf("precious"));
        EXPECT_FALSE(pathExists(dir / "missing") || pathExists(dir / "missing.txt"));
        listTree(dir / "out", "", inside);
        EXPECT_EQ(inside, c.files);
        // An entry written where a link was is a plain file now.
        const std::string written = dir / ("out/" + c.files[0]);
        struct stat st;
        ASSERT_EQ(lstat(written.c_str(), &st), 0);
        const bool replaced = c.result == kOk && c.overwrite;
        EXPECT_EQ(S_ISREG(st.st_mode), replaced);
        if (replaced) {
            EXPECT_EQ(readBytes(written), bytesOf("from the archive"));
        }
    }
}

// Stored names with control characters: each character below 0x20 is written as '_' (a zero
// byte too, so two names that differ after it stay apart), and the user is told.
TEST(SafeExtraction, ControlCharactersInNamesBecomeUnderscores) {
    Remarks ui;
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"red\x1B[31m.txt", "red_[31m.txt"},
        {"bell\x07.txt", "bell_.txt"},
        {"line\nfeed.txt", "line_feed.txt"},
        {std::string("nul\0one.txt", 11), "nul_one.txt"},
        {std::string("nul\0two.txt", 11), "nul_two.txt"},
        {"sub\x01"
         "dir\\x.txt",
         "sub_dir/x.txt"},
        {"plain.txt", "plain.txt"},
    };
    ArchiveWriter w;
    w.beginBlock(BlockOptions{});
    for (size_t i = 0; i < cases.size(); ++i)
        w.addFile(named(cases[i].first), bytesOf("file " + std::to_string(i)));
    ASSERT_EQ(w.write(dir / "names.jq"), kOk) << w.errorText();

    Extraction x(dir / "out");
    x.messages.setUserInterface(&ui);
    ASSERT_EQ(x.run(dir / "names.jq"), kOk);
    std::vector<std::string> files, expected;
    listTree(dir / "out", "", files);
    for (size_t i = 0; i < cases.size(); ++i) {
        expected.push_back(cases[i].second);
        EXPECT_EQ(readBytes(dir / ("out/" + cases[i].second)),
                  bytesOf("file " + std::to_string(i)));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    ASSERT_EQ(ui.remarks.size(), cases.size() - 1);
    EXPECT_NE(ui.remarks[0].find("red\\x1B[31m.txt"), std::string::npos) << ui.remarks[0];
    for (const std::string& r : ui.remarks)
        for (char c : r) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << r;
}

// The memory budget refuses a catalogue or a block that would need more, before allocating it,
// and says why; within the budget the same archive extracts.
TEST(MemoryBudget, RefusesWhatWouldNeedMore) {
    TempDir dir;
    ArchiveWriter names;
    BlockOptions directories;
    directories.type = kBlockDirectory;
    directories.method = 0;
    names.beginBlock(directories);
    for (int i = 0; i < 2000; ++i) {
        FileEntry e = named(std::to_string(i));
        e.name.resize(3000, 'n');
        names.addDirectory(e);
    }
    ASSERT_EQ(names.write(dir / "names.jq"), kOk) << names.errorText();

    ArchiveWriter model;
    BlockOptions context;
    context.method = kMethodContext;
    context.modelSize = 64 << 20;
    context.bufferSize = 1 << 20;
    model.beginBlock(context);
    model.addFile(named("text.txt"), bytesOf("some text to model"));
    ASSERT_EQ(model.write(dir / "model.jq"), kOk) << model.errorText();
    EXPECT_GE(blockMemory(model.blocks()[0]), uint64_t{64 + 5} << 20);

    struct Case {
        const char* archive;
        uint64_t budget;
        ErrorCode result;
        const char* remark;  // part of the remark, or "" for none
    } cases[] = {
        {"names.jq", 4 << 20, kErrOutOfMemory, "the catalogue needs 5 MB"},
        {"names.jq", 16 << 20, kOk, ""},
        {"names.jq", 0, kOk, ""},
        {"model.jq", 32 << 20, kErrOutOfMemory, "block 0 needs"},
        {"model.jq", 256 << 20, kOk, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + std::to_string(c.budget));
        Remarks ui;
        const std::string out = dir / ("out" + std::to_string(c.budget));
        Extraction x(out);
        x.options.memoryBudget = c.budget;
        x.messages.setUserInterface(&ui);
        EXPECT_EQ(x.run(dir / c.archive), c.result);
        if (*c.remark) {
            ASSERT_EQ(ui.remarks.size(), 1u);
            EXPECT_NE(ui.remarks[0].find(c.remark), std::string::npos) << ui.remarks[0];
            EXPECT_FALSE(pathExists(out + "/text.txt"));
        } else {
            EXPECT_TRUE(ui.remarks.empty());
        }
    }
}

// Files whose stored sizes exceed the free space of the destination's file system are refused
// before anything is created or replaced, with both sizes; testing the same archive still
// decodes it.
TEST(FreeSpace, FilesThatCannotFitAreRefusedBeforeWriting) {
    TempDir dir;
    ArchiveWriter w;
    w.beginBlock(BlockOptions{});
    w.addFile(named("small.txt"), bytesOf("fits"));
    w.addFile(named("big.bin"), bytesOf("claims far more than it holds"));
    ASSERT_EQ(w.write(dir / "big.jq"), kOk) << w.errorText();
    ASSERT_TRUE(createDirectory(dir / "out"));
    test::writeBytes(dir / "out/big.bin", bytesOf("precious"));

    Remarks ui;
    Extraction x(dir / "out");
    x.messages.setUserInterface(&ui);
    ASSERT_EQ(x.reader.openArchive(dir / "big.jq"), kOk);
    x.reader.catalogue()[1].size = uint64_t{1} << 60;
    EXPECT_EQ(extractAll(x.reader, x.progress), kErrWriteFile);
    EXPECT_EQ(x.messages.errorMessage(kErrWriteFile),
              "ERROR 005: Unable to write to file '" + (dir / "out/") + "'.");
    // What the replaced file held is not needed again: 2^60 - 8 + 4 bytes.
    const std::string& reason = x.messages.errorReason();
    EXPECT_EQ(reason.find("the files to extract need 1152921504606846972 bytes, and its file "
                          "system has "),
              0u)
        << reason;
    EXPECT_NE(reason.find(" free; nothing was written"), std::string::npos) << reason;
    EXPECT_FALSE(pathExists(dir / "out/small.txt"));
    EXPECT_EQ(readBytes(dir / "out/big.bin"), bytesOf("precious"));

    Extraction test(dir / "out");
    test.options.testOnly = true;
    ASSERT_EQ(test.reader.openArchive(dir / "big.jq"), kOk);
    EXPECT_EQ(extractAll(test.reader, test.progress), kOk);
}

// Damaged method-1 and method-2 data under the executable filter, with a stored size far beyond
// what the archive holds: testing and extracting end with an error soon after the damage, instead
// of producing bytes until the stored size is reached.
TEST(DamagedBlocks, AnErrorOfTheMethodEndsTheEntry) {
    TempDir dir;
    std::vector<uint8_t> code(60000);
    uint32_t x = 1;
    for (size_t i = 0; i < code.size(); ++i) {
        x = x * 1103515245u + 12345u;
        code[i] = (x >> 20) % 5 == 0 ? 0xE8 : static_cast<uint8_t>(x >> 24);
    }
    for (int method : {1, 2}) {
        SCOPED_TRACE(method);
        ArchiveWriter w;
        BlockOptions exe;
        exe.type = 4;
        exe.method = method;
        w.beginBlock(exe);
        w.addFile(named("code.bin"), code);
        const std::string archive = dir / ("damaged" + std::to_string(method) + ".jq");
        ASSERT_EQ(w.write(archive), kOk) << w.errorText();
        std::vector<uint8_t> bytes = readBytes(archive);
        const size_t at = static_cast<size_t>(w.blocks()[0].position) + 400;
        ASSERT_LT(at + 64, bytes.size());
        for (size_t i = at; i < at + 64; ++i) bytes[i] = static_cast<uint8_t>(i * 37);
        test::writeBytes(archive, bytes);

        for (bool testOnly : {true, false}) {
            const std::string out = dir / ("out" + std::to_string(method));
            Extraction run(out);
            run.options.testOnly = testOnly;
            ASSERT_EQ(run.reader.openArchive(archive), kOk);
            // Extraction refuses sizes beyond the free space, so it gets a size that fits.
            run.reader.catalogue()[0].size = uint64_t{1} << (testOnly ? 40 : 26);
            const ErrorCode e = extractAll(run.reader, run.progress);
            EXPECT_TRUE(e == kErrCorruptData || e == kErrReadFile) << e;
            if (!testOnly) {
                EXPECT_LT(readBytes(out + "/code.bin").size(), 4u << 20);
            }
        }
    }
}

TEST(VolumeSets, MoreThanAHundredVolumesAndAMissingOne) {
    TempDir dir;
    ArchiveWriter w;
    BlockOptions stored;
    stored.method = 0;
    w.beginBlock(stored);
    std::vector<uint8_t> data(9000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    w.addFile(named("data.bin"), data);
    w.setVolumeSize(64);
    ASSERT_EQ(w.write(dir / "set.exe"), kOk) << w.errorText();
    ASSERT_GT(w.trailer().lastVolume, 101);
    EXPECT_TRUE(pathExists(dir / "set.k99"));
    EXPECT_TRUE(pathExists(dir / "set.100"));
    EXPECT_TRUE(pathExists(dir / "set.101"));

    Extraction x(dir / "out");
    ASSERT_EQ(x.run(dir / "set.exe"), kOk);
    EXPECT_EQ(readBytes(dir / "out/data.bin"), data);

    // Without anybody to ask, a missing volume ends the extraction naming the file.
    std::remove((dir / "set.100").c_str());
    Extraction missing(dir / "out3");
    EXPECT_EQ(missing.run(dir / "set.exe"), kErrOpenFile);
    EXPECT_EQ(missing.messages.errorMessage(kErrOpenFile),
              "ERROR 002: Unable to open file named '" + (dir / "set.100") + "'.");
}

}  // namespace
}  // namespace jq
