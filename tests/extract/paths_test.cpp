#include "extract/paths.h"

#include <gtest/gtest.h>

#include "extract/file_output.h"
#include "platform/files.h"

namespace jq {
namespace {

// A Windows-like environment: the process sits in cwd; drive E keeps its own directory.
struct FakeEnvironment : PathEnvironment {
    std::string cwd = "D:\\tmp";
    std::string processDirectory() const override { return cwd; }
    std::string driveDirectory(char drive) const override {
        return drive == 'E' ? "E:\\work\\src" : "";
    }
};

TEST(MakeFullPath, ResolvesDotsAgainstTheDrivesCurrentDirectory) {
    FakeEnvironment env;
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"..\\x.txt", "D:\\x.txt"},
        {"D:\\a\\.\\b", "D:\\a\\b"},
        {"D:\\a\\b\\..", "D:\\a"},
        {"D:\\..\\a", "D:\\a"},
        {"D:\\a\\.cfg", "D:\\a\\.cfg"},
        {"D:\\a\\\\b", "D:\\a\\\\b"},
        {"D:\\a\\b\\c\\...\\d", "D:\\a\\d"},  // k dots climb k - 1 levels
        {"D:\\a\\b.\\c..", "D:\\a\\b.\\c.."},
        {"D:\\a\\.", "D:\\a"},
        {"D:\\.", "D:\\"},
        {"D:\\..", "D:\\"},  // the root keeps its backslash
        {"d:\\x", "D:\\x"},
        {"f.txt", "D:\\tmp\\f.txt"},
        {"\\f.txt", "D:\\f.txt"},
        {"E:f.txt", "E:\\work\\src\\f.txt"},  // the drive's own current directory
        {"C:f.txt", "C:\\f.txt"},             // a drive without one: its root
        {"..\\..\\..\\x", "D:\\x"},
    };
    for (const auto& c : cases) EXPECT_EQ(makeFullPath(c.path, env), c.expected) << c.path;
}

TEST(PathHelpers, DirectoryFileNameAndRelative) {
    FakeEnvironment env;
    EXPECT_EQ(directoryOf("a\\b.txt", env), "D:\\tmp\\a\\");
    EXPECT_EQ(directoryOf("D:\\b.txt", env), "D:\\");
    EXPECT_EQ(fileNameOf("a\\b\\c.txt"), "c.txt");
    EXPECT_EQ(fileNameOf("D:c.txt"), "c.txt");
    EXPECT_EQ(fileNameOf("c.txt"), "c.txt");
    EXPECT_EQ(fileNameOf("a\\"), "");
    EXPECT_EQ(currentDirectoryOf('D', env), "D:\\tmp\\");
    env.cwd = "d:/tmp/x";
    EXPECT_EQ(currentDirectoryOf('D', env), "D:\\tmp\\x\\");

    struct Case {
        const char* cwd;
        const char* full;
        const char* expected;
    } cases[] = {
        {"D:\\tmp\\x\\", "D:\\tmp\\y\\f.txt", "..\\y\\f.txt"},
        {"D:\\tmp\\x", "D:\\tmp\\x\\f.txt", "f.txt"},
        {"D:\\tmp", "D:\\tmpfile", "..\\tmpfile"},  // a common beginning inside a name
        {"D:\\TMP\\x", "d:\\tmp\\x\\f", "f"},       // letters compared without case
        {"D:\\a\\b\\c", "D:\\f", "..\\..\\..\\f"},
        {"D:\\tmp", "E:\\work\\src\\f", "E:f"},  // another drive: relative to its own
    };
    for (const auto& c : cases) {
        env.cwd = c.cwd;
        EXPECT_EQ(relativeToCurrent(c.full, env), c.expected) << c.cwd << " " << c.full;
    }
}

TEST(ConfinedName, NeverClimbsAboveItsStart) {
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"a\\b.txt", "a\\b.txt"},
        {"..\\..\\etc\\passwd", "etc\\passwd"},
        {"a\\..\\..\\b", "b"},
        {"a/../../b", "b"},  // '/' separates as on Windows
        {"a\\...\\b", "b"},
        {"C:\\windows\\x.dll", "windows\\x.dll"},
        {"\\\\server\\share\\f", "server\\share\\f"},
        {"D:dir\\f.txt", "dir\\f.txt"},
        {"..", ""},
        {"a\\.\\b\\.", "a\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(confinedName(c.name), c.expected) << c.name;
}

TEST(OutputNames, DestinationPathsAndAbsoluteNames) {
    FakeEnvironment env;  // current directory D:\tmp
    struct Case {
        const char* name;
        const char* destination;
        bool fullPaths, absolutePaths;
        const char* display;
        const char* full;
        const char* directory;
    } cases[] = {
        {"a\\b.txt", "C:\\out", true, false, "C:\\out\\a\\b.txt", "C:\\out\\a\\b.txt",
         "C:\\out\\a"},
        {"a\\b.txt", "C:\\out\\", true, false, "C:\\out\\a\\b.txt", "C:\\out\\a\\b.txt",
         "C:\\out\\a"},
        {"a\\b.txt", "C:\\out", false, false, "C:\\out\\b.txt", "C:\\out\\b.txt", "C:\\out"},
        {"D:dir\\f.txt", "out", true, false, "out\\dir\\f.txt", "D:\\tmp\\out\\dir\\f.txt",
         "D:\\tmp\\out\\dir"},
        {"..\\..\\evil", "C:\\out", true, false, "C:\\out\\evil", "C:\\out\\evil", "C:\\out"},
        {"x\\..", "C:\\out", false, false, "C:\\out\\", "C:\\out\\", "C:\\out"},
        // Absolute names go below the destination unless absolute paths are allowed.
        {"C:\\sys\\f", "out", true, false, "out\\sys\\f", "D:\\tmp\\out\\sys\\f",
         "D:\\tmp\\out\\sys"},
        {"\\sys\\f", "out", true, false, "out\\sys\\f", "D:\\tmp\\out\\sys\\f",
         "D:\\tmp\\out\\sys"},
        {"C:\\sys\\f", "out", true, true, "C:sys\\f", "C:\\sys\\f", "C:\\sys"},
        {"D:\\tmp\\sub\\f", "out", true, true, "sub\\f", "D:\\tmp\\sub\\f", "D:\\tmp\\sub"},
        {"\\f", "out", true, true, "..\\f", "D:\\f", "D:\\"},
        {"D:\\tmp\\a\\..\\..\\..\\f", "out", true, true, "..\\f", "D:\\f", "D:\\"},
        {"\\sys\\f", "out", false, true, "out\\f", "D:\\tmp\\out\\f", "D:\\tmp\\out"},
        // An empty destination is the root of the current drive.
        {"a.txt", "", true, false, "\\a.txt", "D:\\a.txt", "D:\\"},
    };
    for (const auto& c : cases) {
        ExtractOptions o;
        o.destination = c.destination;
        o.fullPaths = c.fullPaths;
        o.absolutePaths = c.absolutePaths;
        OutputNames n = makeOutputNames(c.name, o, env);
        EXPECT_EQ(n.displayName, c.display) << c.name << " -> " << c.destination;
        EXPECT_EQ(n.fullPath, c.full) << c.name << " -> " << c.destination;
        EXPECT_EQ(n.directory, c.directory) << c.name << " -> " << c.destination;
        // The part walked without following links, below a root that ends with "\".
        EXPECT_EQ(n.root + n.below, n.fullPath) << c.name;
        EXPECT_EQ(n.root.back(), '\\') << c.name;
        EXPECT_TRUE(n.below.empty() || n.below[0] != '\\') << c.name;
    }
}

#ifndef _WIN32
TEST(OutputNames, PosixHostSeesOneDrive) {
    EXPECT_EQ(toHostPath("Z:\\tmp\\a\\b"), "/tmp/a/b");
    EXPECT_EQ(fromHostPath("/tmp/a"), "Z:\\tmp\\a");
    EXPECT_EQ(fromHostPath("rel/a"), "rel\\a");
    ExtractOptions o;
    o.destination = fromHostPath("/tmp/out");
    o.absolutePaths = true;
    const PathEnvironment& env = hostPathEnvironment();
    // Drive letters of stored names mean the one host drive.
    EXPECT_EQ(toHostPath(makeOutputNames("C:\\etc\\x", o, env).fullPath), "/etc/x");
    o.absolutePaths = false;
    EXPECT_EQ(toHostPath(makeOutputNames("C:\\etc\\x", o, env).fullPath), "/tmp/out/etc/x");
    EXPECT_EQ(toHostPath(makeOutputNames("..\\..\\x", o, env).fullPath), "/tmp/out/x");
}

TEST(CodePages, StoredNamesBecomeUtf8) {
    EXPECT_EQ(codePageToHost("Caf\xE9.txt", 1252), "Caf\xC3\xA9.txt");
    EXPECT_EQ(codePageToHost("\x80", 1252), "\xE2\x82\xAC");  // euro sign
    EXPECT_EQ(codePageToHost("\x82", 437), "\xC3\xA9");       // é in the DOS code page
    EXPECT_EQ(codePageToHost("\xC0", 1251), "\xD0\x90");      // Cyrillic A
    EXPECT_EQ(hostToCodePage("Caf\xC3\xA9", 1252), "Caf\xE9");
    EXPECT_TRUE(codePageSupported(1252));
    EXPECT_FALSE(codePageSupported(12345));
}
#endif

TEST(StoredTimes, DaysUseTheFormatsMonthTable) {
    struct Case {
        unsigned day;
        int y, m, d;
    } cases[] = {
        {0, 1980, 1, 1},      {150, 1980, 5, 30},
        {151, 1980, 6, 1},  // the number stored for 31 May reads back as 1 June
        {364, 1980, 12, 31},  {366, 1981, 1, 1},
        {365, 1980, 13, 1},  // past the month table (365 days): never stored by the archiver
        {43888, 2100, 2, 28}, {43889, 2100, 3, 1},  // 2100 is no leap year
        {42428, 2096, 2, 29},
    };
    for (const auto& c : cases) {
        Date d = decodeDay(c.day);
        EXPECT_EQ(d.year, c.y) << c.day;
        EXPECT_EQ(d.month, c.m) << c.day;
        EXPECT_EQ(d.day, c.d) << c.day;
    }
    TimeOfDay t = decodeTime(0);
    EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 0);
    t = decodeTime(43199);
    EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 235958);
    t = decodeTime(12 * 1800 + 34 * 30 + 28);
    EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 123456);
    // Stored pairs become UTC seconds without any time-zone shift.
    EXPECT_EQ(toUnixTime(decodeDayAndTime(0, 0)), 315532800);
    // A day past the month table carries into the next year.
    EXPECT_EQ(toUnixTime(decodeDayAndTime(365, 0)), toUnixTime(decodeDayAndTime(366, 0)));
}

}  // namespace
}  // namespace jq
