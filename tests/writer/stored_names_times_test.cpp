// What "jqarc a" stores for the file system's names and times.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "extract/file_output.h"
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
    for (const auto& [host, stored] : cases) EXPECT_EQ(storedPathOf(host), stored) << host;
}

void touchFile(const std::string& path, const std::string& text) {
    testing::writeAll(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(CollectItems, FoldersPatternsAndCodePages) {
    TempDir dir;
    mkdir((dir / "f").c_str(), 0755);
    mkdir((dir / "f/sub").c_str(), 0755);
    mkdir((dir / "f/empty").c_str(), 0755);
    touchFile(dir / "f/a.txt", "a");
    touchFile(dir / "f/sub/b.txt", "bb");
    touchFile(dir / "f/sub/c.bin", "c");
    touchFile(dir / "f/Café.txt", "caf\xC3\xA9");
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
    // A name the code page cannot hold, or a missing file, is refused with the reason.
    std::string why;
    touchFile(dir / "f/\xE2\x82\xAC-\xE4\xB8\xAD.txt", "x");  // "€-中": no 1252 for 中
    EXPECT_EQ(names({"f"}, false, 1252, &why), std::vector<std::string>{"failed"});
    EXPECT_NE(why.find("code page 1252"), std::string::npos) << why;
    EXPECT_EQ(names({"nothing-here"}, false, 1252, &why), std::vector<std::string>{"failed"});
    EXPECT_NE(why.find("nothing-here"), std::string::npos);
    ASSERT_EQ(chdir("/"), 0);
}

}  // namespace
}  // namespace jq
