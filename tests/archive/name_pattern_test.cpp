/*
 * Tests the matching of one name against one pattern, then the choice of names by lists of
 * patterns to include and exclude. A pattern must cover the whole name, but in a selection a
 * folder's name also takes in what lies below it. An empty include list chooses every name, and an
 * exclusion wins over an inclusion.
 */
#include "archive/name_pattern.h"

#include <gtest/gtest.h>

namespace jq {
namespace {

// A ']' directly after '[' belongs to the set, so "[]]x" matches "]x". The case with many '*'
// guards running time: trouble there shows as a slow run, not as a wrong result.
TEST(NamePattern, Wildcards) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"a.txt", "a.txt", true},
        {"a.txt", "A.txt", false},  // letter case counts
        {"*.md", "README.md", true},
        {"*.md", "doc/zstd/README.md", true},  // '*' crosses folders
        {"*.md", "README.mdx", false},
        {"doc/*", "doc/a/b.txt", true},
        {"doc/*", "doc", false},
        {"?.c", "a.c", true},
        {"?.c", "ab.c", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},  // no blow-up
        {"[abc].txt", "b.txt", true},
        {"[abc].txt", "d.txt", false},
        {"[!abc].txt", "d.txt", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]]x", "]x", true},
        {"[a", "[a", true},  // a '[' without its ']' stands for itself
        {"a[", "a[", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchPattern(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST(NamePattern, SelectionTakesFoldersAndExclusions) {
    const char* names[] = {
        "doc",      "doc/zstd", "doc/zstd/README.md", "doc/zstd/x.txt", "doc/zstdx/y.txt",
        "src/a.md", "src/a.c"};
    struct Case {
        std::vector<std::string> include, exclude;
        std::string chosen;  // the chosen names, one letter per name: 1 chosen, 0 not
        std::vector<std::string> unused;
    };
    // With "*.md" included and "doc" excluded, doc/zstd/README.md matches both and drops out,
    // which leaves src/a.md: "0000010".
    const Case cases[] = {
        {{}, {}, "1111111", {}},
        {{"doc/zstd"}, {}, "0111000", {}},  // a folder and what is below it, not doc/zstdx
        {{"doc/zstd/"}, {}, "0111000", {}},
        {{"./doc/zstd"}, {}, "0111000", {}},
        {{"doc/zstd/*"}, {}, "0011000", {}},
        {{"*.md"}, {}, "0010010", {}},
        {{"*.md"}, {"doc"}, "0000010", {}},
        {{}, {"*.c"}, "1111110", {}},
        {{"doc"}, {"*.txt"}, "1110000", {}},
        {{"src/a.c", "nothing*"}, {}, "0000001", {"nothing*"}},
    };
    for (const Case& c : cases) {
        // A new selection for each case, since it remembers which patterns have matched.
        NameSelection s(c.include, c.exclude);
        std::string chosen;
        for (const char* n : names) chosen += s.chooses(n) ? '1' : '0';
        EXPECT_EQ(chosen, c.chosen)
            << ::testing::PrintToString(c.include) << " -x " << ::testing::PrintToString(c.exclude);
        // Ask only after the loop: the constructor sees no names, so a pattern counts as used only
        // through the calls of chooses().
        EXPECT_EQ(s.unused(), c.unused);
    }
}

}  // namespace
}  // namespace jq
