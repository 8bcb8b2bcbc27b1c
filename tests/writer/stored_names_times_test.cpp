// What "jqarc a" stores for the file system's names and times.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "archive/archive_reader.h"
#include "archive/messages.h"
#include "crypto/key.h"
#include "extract/extractor.h"
#include "extract/file_output.h"
#include "extract/paths.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "writer/archive_writer.h"
#include "writer/collect_files.h"

namespace jq {
namespace {

using testing::TempDir;

TEST(StoredTimes, EveryDateReadsBackExceptThe31stOfMay) {
    // The writer counts with the same month table the reader decodes with, so every date comes
    // back as it was, except 31 May, which the format cannot tell from 1 June.
    int checked = 0;
    for (int year = 1980; year <= 2150; ++year) {
        for (int month = 1; month <= 12; ++month) {
            static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            int last = days[month - 1];
            if (month == 2 && !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) last = 28;
            for (int day = 1; day <= last; ++day) {
                Date d = decodeDay(storedDay(year, month, day));
                if (month == 5 && day == 31) {
                    EXPECT_EQ(d.month, 6);
                    EXPECT_EQ(d.day, 1);
                    continue;
                }
                ASSERT_EQ(d.year, year) << year << "-" << month << "-" << day;
                ASSERT_EQ(d.month, month) << year << "-" << month << "-" << day;
                ASSERT_EQ(d.day, day) << year << "-" << month << "-" << day;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 60000);
    EXPECT_EQ(storedDay(1980, 1, 1), 0);
    EXPECT_EQ(storedDay(1979, 12, 31), 0);  // before the format's epoch
    EXPECT_EQ(storedDay(1981, 1, 1), 366);
    EXPECT_EQ(storedTime(23, 59, 59), 43199);
    TimeOfDay t = decodeTime(storedTime(13, 14, 16));
    EXPECT_EQ(t.hour * 10000 + t.minute * 100 + t.second, 131416);
}

TEST(StoredNames, HostPathsBecomeRelativeBackslashNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.txt", "a.txt"},
        {"dir/sub/a.txt", "dir\\sub\\a.txt"},
        {"/abs/a.txt", "abs\\a.txt"},
        {"./x//y/./z", "x\\y\\z"},
        {"../../up/a", "up\\a"},
        {"a/../b", "b"},
        {"a/b/../../c", "c"},
        {"dir/", "dir"},
        {".", ""},
        {"/", ""},
        {"..cfg/.hidden", "..cfg\\.hidden"},
    };
    for (const auto& [host, stored] : cases) {
        bool changed = true;
        EXPECT_EQ(storedPathOf(host, &changed), stored) << host;
        EXPECT_FALSE(changed) << host;
    }
}

// A reader takes a stored name as absolute when it starts with "\" or has ":" second and "\"
// third, takes the part after the last ":" or "\" as the file name, and resolves components of
// k dots by climbing k - 1 levels. A stored name means what its host path means when it has as
// many components as the host path, none of them made of dots only, and no ":" at all.
bool meansTheHostPath(const std::string& stored, const std::string& host) {
    if (stored.empty() || stored[0] == '\\' || stored.find(':') != std::string::npos) return false;
    size_t storedParts = 0, hostParts = 0;
    size_t i = 0;
    while (i <= stored.size()) {
        size_t j = stored.find('\\', i);
        if (j == std::string::npos) j = stored.size();
        std::string part = stored.substr(i, j - i);
        if (part.empty() || part.find_first_not_of('.') == std::string::npos) return false;
        ++storedParts;
        i = j + 1;
    }
    for (size_t k = 0; k < host.size(); ++k) hostParts += host[k] == '/' && k + 1 < host.size();
    return storedParts == hostParts + 1;
}

TEST(StoredNames, HostileHostNamesKeepTheirMeaning) {
    // POSIX names may hold what stored names take apart: each is stored with '_' in its place.
    const std::pair<const char*, const char*> cases[] = {
        {"pack/..\\..\\up.txt", "pack\\.._.._up.txt"},  // would climb out of the destination
        {"pack/C:\\abs.txt", "pack\\C__abs.txt"},       // would be absolute, with a drive
        {"pack/\\root.txt", "pack\\_root.txt"},         // would be absolute
        {"\\root.txt", "_root.txt"},
        {"C:\\abs.txt", "C__abs.txt"},
        {"c:drive.txt", "c_drive.txt"},         // would lose its drive part
        {"back\\slash.txt", "back_slash.txt"},  // would be a folder and a file
        {"dir:x/file", "dir_x\\file"},
        {"a/.../b", "a\\___\\b"},  // would climb two levels
        {"....", "____"},
        {"a/.\\../b", "a\\._..\\b"},
        {"x\\", "x_"},
        {":", "_"},
    };
    for (const auto& [host, stored] : cases) {
        bool changed = false;
        std::string s = storedPathOf(host, &changed);
        EXPECT_EQ(s, stored) << host;
        EXPECT_TRUE(changed) << host;
        EXPECT_TRUE(meansTheHostPath(s, host)) << host;
    }
}

void touchFile(const std::string& path, const std::string& text) {
    testing::writeAll(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(CollectItems, FoldersPatternsAndCodePages) {
    TempDir dir;
    mkdir((dir / "f").c_str(), 0755);
    mkdir((dir / "f/sub").c_str(), 0755);
    mkdir((dir / "f/empty").c_str(), 0755);
    mkdir((dir / "g").c_str(), 0755);
    touchFile(dir / "f/a.txt", "a");
    touchFile(dir / "f/sub/b.txt", "bb");
    touchFile(dir / "f/sub/c.bin", "c");
    touchFile(dir / "f/Café.txt", "caf\xC3\xA9");
    touchFile(dir / "g/.hidden.txt", "h");
    touchFile(dir / "g/shown.txt", "s");
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    auto names = [](const std::vector<std::string>& args, bool recurse, int codePage,
                    std::string* why = nullptr) {
        std::vector<CollectedItem> items;
        std::string w;
        CollectOptions o;
        o.recurse = recurse;
        o.codePage = codePage;
        std::vector<std::string> out;
        if (!collectItems(args, o, items, w)) {
            if (why) *why = w;
            return std::vector<std::string>{"failed"};
        }
        for (const auto& it : items)
            out.push_back(it.storedName + (it.info.isDirectory ? "/" : ""));
        return out;
    };
    // A folder brings everything below it, directories before their contents; a name given
    // twice is stored once; the code page turns "é" into one byte.
    EXPECT_EQ(names({"f", "f/a.txt"}, false, 1252),
              (std::vector<std::string>{"f/", "f\\Caf\xE9.txt", "f\\a.txt", "f\\empty/", "f\\sub/",
                                        "f\\sub\\b.txt", "f\\sub\\c.bin"}));
    // Patterns match in their directory, and with -r below it too.
    EXPECT_EQ(names({"f/*.txt"}, false, 1252),
              (std::vector<std::string>{"f\\Caf\xE9.txt", "f\\a.txt"}));
    EXPECT_EQ(names({"f/[ab]*.txt"}, true, 1252),
              (std::vector<std::string>{"f\\a.txt", "f\\sub\\b.txt"}));
    // As in the shells, a leading dot is matched by a dot of the pattern only.
    const std::pair<const char*, std::vector<std::string>> dotted[] = {
        {"g/*", {"g\\shown.txt"}},    {"g/?hidden.txt", {}},         {"g/[.]hidden.txt", {}},
        {"g/.*", {"g\\.hidden.txt"}}, {"g/.h*", {"g\\.hidden.txt"}},
    };
    for (const auto& [pattern, stored] : dotted)
        EXPECT_EQ(names({pattern}, false, 1252), stored) << pattern;
    // Missing files are refused, all of them named at once.
    std::string why;
    EXPECT_EQ(names({"nothing-here", "f", "nor-here"}, false, 1252, &why),
              std::vector<std::string>{"failed"});
    EXPECT_NE(why.find("'nothing-here' and 'nor-here'"), std::string::npos) << why;
    ASSERT_EQ(chdir("/"), 0);
}

// Collects args in dir; the stored names ('/' after directories) and the warnings.
struct Collected {
    std::vector<std::string> names;
    std::vector<std::string> warnings;
    size_t skipped = 0, renamed = 0;
};
Collected collectIn(const TempDir& dir, const std::vector<std::string>& args, int codePage = 1252,
                    bool recurse = false) {
    Collected c;
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
    std::vector<CollectedItem> items;
    std::string why;
    CollectOptions o;
    o.codePage = codePage;
    o.recurse = recurse;
    CollectReport report;
    EXPECT_TRUE(collectItems(args, o, items, why, &report)) << why;
    for (const auto& it : items)
        c.names.push_back(it.storedName + (it.info.isDirectory ? "/" : ""));
    c.warnings = report.warnings;
    c.skipped = report.skipped;
    c.renamed = report.renamed;
    EXPECT_EQ(chdir("/"), 0);
    return c;
}

bool hasWarning(const Collected& c, const std::string& part) {
    for (const std::string& w : c.warnings)
        if (w.find(part) != std::string::npos) return true;
    return false;
}

TEST(CollectItems, SpecialFilesAreSkippedWithAWarningEach) {
    TempDir dir;
    mkdir((dir / "in").c_str(), 0755);
    mkdir((dir / "in/sub").c_str(), 0755);
    touchFile(dir / "in/sub/file.txt", "x");
    touchFile(dir / "in/plain.txt", "p");
    ASSERT_EQ(mkfifo((dir / "in/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "in/dangling").c_str()), 0);
    ASSERT_EQ(symlink("self", (dir / "in/self").c_str()), 0);           // a loop of links
    ASSERT_EQ(symlink("..", (dir / "in/sub/up").c_str()), 0);           // a loop of directories
    ASSERT_EQ(symlink("sub", (dir / "in/sub-again").c_str()), 0);       // the same directory twice
    ASSERT_EQ(symlink("plain.txt", (dir / "in/link.txt").c_str()), 0);  // a file through a link
    touchFile(dir / "in/\xE4\xB8\xAD.txt", "z");  // 中: not in code page 1252
    mkdir((dir / "in/\xE4\xB8\xAD-dir").c_str(), 0755);
    touchFile(dir / "in/\xE4\xB8\xAD-dir/inside.txt", "z");
    const bool root = geteuid() == 0;
    touchFile(dir / "in/secret.txt", "s");
    chmod((dir / "in/secret.txt").c_str(), 0);

    Collected c = collectIn(dir, {"in"});
    std::vector<std::string> expected = {"in/", "in\\link.txt", "in\\plain.txt"};
    if (root) expected.push_back("in\\secret.txt");
    expected.insert(expected.end(), {"in\\sub/", "in\\sub\\file.txt"});
    EXPECT_EQ(c.names, expected);
    EXPECT_TRUE(hasWarning(c, "'in/fifo' is a FIFO: skipped"));
    EXPECT_TRUE(hasWarning(c, "'in/dangling' is a symbolic link to nothing"));
    EXPECT_TRUE(hasWarning(c, "'in/self' is a symbolic link to nothing"));
    EXPECT_TRUE(hasWarning(c, "'in/sub/up' is a link to the directory 'in'"));
    EXPECT_TRUE(hasWarning(c, "'in/sub-again' is a link to the directory 'in/sub'"));
    EXPECT_TRUE(hasWarning(c, "cannot be written in code page 1252: skipped\n") ||
                hasWarning(c, "'in/\xE4\xB8\xAD.txt' cannot be written in code page 1252"));
    EXPECT_TRUE(
        hasWarning(c, "-dir' cannot be written in code page 1252: skipped with everything"));
    if (!root) {
        EXPECT_TRUE(hasWarning(c, "'in/secret.txt' cannot be read: skipped"));
    }
    EXPECT_EQ(c.skipped, root ? 7u : 8u);
    EXPECT_EQ(c.renamed, 0u);

    // A directory is stored under its own name, not under a link met before it.
    TempDir order;
    mkdir((order / "t").c_str(), 0755);
    mkdir((order / "t/z-real").c_str(), 0755);
    touchFile(order / "t/z-real/f", "f");
    ASSERT_EQ(symlink("z-real", (order / "t/a-link").c_str()), 0);
    ASSERT_EQ(symlink("../outside", (order / "t/b-out").c_str()), 0);
    mkdir((order / "outside").c_str(), 0755);
    touchFile(order / "outside/o", "o");
    Collected o = collectIn(order, {"t"});
    EXPECT_EQ(o.names, (std::vector<std::string>{"t/", "t\\z-real/", "t\\z-real\\f", "t\\b-out/",
                                                 "t\\b-out\\o"}));
    EXPECT_TRUE(hasWarning(o, "'t/a-link' is a link to the directory 't/z-real'"));
    EXPECT_EQ(o.skipped, 1u);

    // A socket too; a pattern search does not enter a directory twice either.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = dir / "in/sock";
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::copy(sock.begin(), sock.end(), addr.sun_path);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Collected s = collectIn(dir, {"in/so*"});
    EXPECT_TRUE(s.names.empty());
    EXPECT_TRUE(hasWarning(s, "'in/sock' is a socket: skipped"));
    Collected r = collectIn(dir, {"in/*.txt"}, 1252, true);
    EXPECT_EQ(std::count(r.names.begin(), r.names.end(), "in\\sub\\file.txt"), 1);
    close(fd);
}

TEST(CollectItems, HostileNamesAreStoredWithTheirMeaning) {
    TempDir dir;
    mkdir((dir / "pack").c_str(), 0755);
    const char* hostile[] = {"..\\..\\up.txt",  "C:\\abs.txt", "\\root.txt", "c:drive.txt",
                             "back\\slash.txt", "...",         "a:b"};
    for (const char* n : hostile) touchFile(dir / ("pack/" + std::string(n)), n);
    touchFile(dir / "pack/a_b", "the real a_b");
    touchFile(dir / "pack/Readme", "r");
    touchFile(dir / "pack/README", "R");
    Collected c = collectIn(dir, {"pack"});
    EXPECT_EQ(c.names, (std::vector<std::string>{"pack/", "pack\\___", "pack\\.._.._up.txt",
                                                 "pack\\C__abs.txt", "pack\\README", "pack\\Readme",
                                                 "pack\\_root.txt", "pack\\a_b",
                                                 "pack\\back_slash.txt", "pack\\c_drive.txt"}));
    for (const std::string& n : c.names)
        if (n.back() != '/') {
            EXPECT_TRUE(meansTheHostPath(n, "pack/x")) << n;
        }
    EXPECT_EQ(c.renamed, 6u);
    EXPECT_EQ(c.skipped, 1u);  // a:b: the name a_b is taken by a file of its own
    EXPECT_TRUE(hasWarning(c, "'pack/a:b' would be stored as 'pack/a_b', the name of 'pack/a_b'"));
    EXPECT_TRUE(hasWarning(c, "'pack/C:\\abs.txt' is stored as 'pack/C__abs.txt'"));
    EXPECT_TRUE(hasWarning(c, "'pack/README' and 'pack/Readme' differ only in letter case") ||
                hasWarning(c, "'pack/Readme' and 'pack/README' differ only in letter case"));

    // Names that Windows takes otherwise are stored as they are, with a warning each.
    TempDir win;
    mkdir((win / "w").c_str(), 0755);
    for (const char* n : {"what?.txt", "nul", "Com3.log", "aux.tar.gz", "trailing.", "pipe|x",
                          "console.txt", "com10", "plain.txt"})
        touchFile(win / ("w/" + std::string(n)), n);
    Collected wc = collectIn(win, {"w"});
    EXPECT_EQ(wc.names.size(), 10u);
    EXPECT_TRUE(hasWarning(wc, "'w/what?.txt' holds '?'"));
    EXPECT_TRUE(hasWarning(wc, "'w/nul' is the device NUL on Windows"));
    EXPECT_TRUE(hasWarning(wc, "'w/Com3.log' is the device COM3 on Windows"));
    EXPECT_TRUE(hasWarning(wc, "'w/aux.tar.gz' is the device AUX on Windows"));
    EXPECT_TRUE(hasWarning(wc, "'w/trailing.' ends a name with a dot"));
    EXPECT_TRUE(hasWarning(wc, "'w/pipe|x' holds '|'"));
    EXPECT_EQ(wc.warnings.size(), 6u);
    EXPECT_EQ(wc.skipped, 0u);

    // A double-byte code page whose second byte can be '\\' (0x5C): "ソ" is 83 5C in 932.
    touchFile(dir / "pack/\xE3\x82\xBD.txt", "so");
    if (codePageSupported(932)) {
        Collected j = collectIn(dir, {"pack/\xE3\x82\xBD.txt"}, 932);
        EXPECT_TRUE(j.names.empty());
        EXPECT_TRUE(hasWarning(j, "bytes include '\\' or ':'"));
    }

    // Our own reader extracts every stored name below the destination, as the host named it.
    ArchiveWriter w;
    w.beginBlock(BlockOptions());
    for (const char* n : hostile) {
        bool changed = false;
        FileEntry e;
        e.name = storedPathOf(std::string("pack/") + n, &changed);
        e.attributes = 32;
        w.addFile(e, std::vector<uint8_t>(n, n + std::strlen(n)));
    }
    ASSERT_EQ(w.write(dir / "h.jq"), kOk);
    mkdir((dir / "out").c_str(), 0755);
    ExtractOptions options;
    options.destination = fromHostPath(dir / "out");
    MessageCatalogue messages;
    ArchiveReader reader(options, messages);
    ASSERT_EQ(reader.openArchive(dir / "h.jq"), kOk);
    ProgressSink progress;
    ASSERT_EQ(extractAll(reader, progress), kOk);
    reader.closeArchive();
    std::vector<std::string> outside;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        outside.push_back(e.path().filename().string());
    std::sort(outside.begin(), outside.end());
    EXPECT_EQ(outside, (std::vector<std::string>{"h.jq", "out", "pack"}));
    std::vector<std::string> inside;
    for (const auto& e : std::filesystem::directory_iterator(dir / "out/pack"))
        inside.push_back(e.path().filename().string());
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(inside, (std::vector<std::string>{".._.._up.txt", "C__abs.txt", "___", "_root.txt",
                                                "a_b", "back_slash.txt", "c_drive.txt"}));
}

// The key comes from the password's characters in the 8-bit code page, which is what
// the Windows password dialog delivers; the command line's UTF-8 is converted first.
TEST(Passwords, ANonAsciiPasswordOpensWithTheDialogsCodePageBytes) {
    TempDir dir;
    const std::string typed =
        "Pa\xC3\x9F"
        "wort 5\xE2\x82\xAC";  // "Paßwort 5€" in UTF-8
    const std::string dialog =
        "Pa\xDF"
        "wort 5\x80";  // the same in code page 1252
    ArchiveWriter w;
    ASSERT_TRUE(w.setPassword(typed, 1252));
    w.beginBlock(BlockOptions());
    FileEntry e;
    e.name = "secret.txt";
    e.attributes = 32;
    w.addFile(e, {'s', 'e', 'c', 'r', 'e', 't'});
    ASSERT_EQ(w.write(dir / "p.jq"), kOk);

    auto open = [&](ExtractOptions options) {
        MessageCatalogue messages;
        ArchiveReader reader(options, messages);
        return reader.openArchive(dir / "p.jq");
    };
    // The dialog's bytes open it...
    ExtractOptions byDialog;
    deriveKey(reinterpret_cast<const uint8_t*>(dialog.data()), dialog.size(), byDialog.key);
    byDialog.keySet = true;
    EXPECT_EQ(open(byDialog), kOk);
    // ...the UTF-8 bytes do not...
    ExtractOptions byUtf8;
    deriveKey(reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), byUtf8.key);
    byUtf8.keySet = true;
    EXPECT_EQ(open(byUtf8), kErrBadKey);
    // ...and the password typed on this host is converted by the reader as by the writer.
    ExtractOptions byHost;
    byHost.password = typed;
    EXPECT_EQ(open(byHost), kOk);
    ExtractOptions otherPage;
    otherPage.password = typed;
    otherPage.codePage = 1250;  // has € and ß at the same places: still the same bytes
    EXPECT_EQ(open(otherPage), kOk);
    ExtractOptions cannotHold;
    cannotHold.password = typed;
    cannotHold.codePage = 437;  // no €
    EXPECT_EQ(open(cannotHold), kErrBadKey);

    // A password the code page cannot hold is refused by the writer.
    ArchiveWriter refused;
    EXPECT_FALSE(refused.setPassword(typed, 437));
    EXPECT_FALSE(refused.setPassword("\xE4\xB8\xAD", 1252));
    std::string bytes;
    EXPECT_TRUE(passwordToCodePage("plain ascii", 1252, bytes));
    EXPECT_EQ(bytes, "plain ascii");
}

}  // namespace
}  // namespace jq
