/*
 * Checks how variables between percent signs in a destination are replaced and how the result
 * becomes a path for the console program. The layers are tested from the inside out:
 * expandVariables with a plain lookup, posixVariable, which maps Windows names to this system's
 * environment, and consoleDestination, which joins the two. The cases read a constant map in place
 * of the process environment, so the results don't depend on the machine.
 */
#include "shell/destination_variables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace jq {
namespace {

// A fixed environment; names match as written.
const std::map<std::string, std::string> kEnvironment = {
    {"ProgramFiles", "C:\\Program Files"},
    {"TEMP", "C:\\Users\\me\\Temp"},
    {"EMPTY", ""},
    {" ", "space"},
    {"HOME", "/home/me"},
    {"TMPDIR", "/var/tmp"},
    {"REL", "rel/dir"},
};

// An unset name gives nullopt and a variable set to nothing gives an empty string. The difference
// matters: "%EMPTY%x" becomes "x", while "%UNSET%" is an error.
std::optional<std::string> lookUp(const std::string& name) {
    auto it = kEnvironment.find(name);
    if (it == kEnvironment.end()) return std::nullopt;
    return it->second;
}

// Has the shape of getenv: nullptr when unset. The pointer leads into the constant map, so it
// stays valid after the return.
const char* getenvOf(const char* name) {
    auto it = kEnvironment.find(name);
    return it == kEnvironment.end() ? nullptr : it->second.c_str();
}

// The text is read once from left to right and the result is not read again, so "%%TEMP%%" ends as
// "%TEMP%". In "%%%" the first two signs make one "%" and the third has no partner. Positions in
// errors count from 1: the sign in "C:\100%" is the seventh character.
TEST(DestinationVariables, ExpansionTable) {
    struct {
        const char* text;
        const char* expanded;  // nullptr: an error
        const char* problem;   // a part of the error
    } cases[] = {
        {"%ProgramFiles%\\App", "C:\\Program Files\\App", ""},
        {"%TEMP%", "C:\\Users\\me\\Temp", ""},
        {"D:\\%TEMP%\\%TEMP%", "D:\\C:\\Users\\me\\Temp\\C:\\Users\\me\\Temp", ""},
        {"C:\\Plain", "C:\\Plain", ""},
        {"", "", ""},
        {"%EMPTY%x", "x", ""},
        {"100%%", "100%", ""},
        {"%%", "%", ""},
        // "%%" is a "%": what follows is text, not a variable.
        {"%%TEMP%%", "%TEMP%", ""},
        {"% %", "space", ""},
        {"%UNSET%\\App", nullptr, "the environment variable 'UNSET' is not set"},
        // Names match as the lookup matches them (here: as written).
        {"%temp%", nullptr, "'temp' is not set"},
        {"%\x1b[2J%", nullptr, "'\\x1B[2J' is not set"},
        {"C:\\100%", nullptr, "a '%' at position 7 has no closing '%'"},
        {"%TEMP", nullptr, "has no closing '%'"},
        {"%%%", nullptr, "has no closing '%'"},
    };
    for (const auto& c : cases) {
        // Starts with old text, so a success must replace the output and not append to it. After a
        // failure its content is not checked.
        std::string out = "stale", problem;
        const bool ok = expandVariables(c.text, lookUp, out, problem);
        if (c.expanded) {
            EXPECT_TRUE(ok) << c.text << ": " << problem;
            EXPECT_EQ(out, c.expanded) << c.text;
        } else {
            EXPECT_FALSE(ok) << c.text << " gave " << out;
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << ": " << problem;
        }
    }
}

// One value of 3000 characters fits the limit of 3999, two do not, so the expansion can stop at
// the second of 10,000 variables instead of building 30 million characters.
TEST(DestinationVariables, ALongExpansionIsRefusedWithoutGrowingOnAndOn) {
    const std::string big(3000, 'b');
    VariableLookup lookup = [&big](const std::string&) { return big; };
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "%B%";
    std::string out, problem;
    EXPECT_FALSE(expandVariables(text, lookup, out, problem));
    EXPECT_NE(problem.find("longer than 3999"), std::string::npos);
    // Reuses out and problem after the failure: what an earlier call left in them must not affect
    // the next.
    EXPECT_TRUE(expandVariables("%B%", lookup, out, problem));
}

// TEMP and TMP read $TMPDIR, USERPROFILE and HOMEPATH read $HOME, all in any letter case. Other
// names are looked up as written, so "REL" is found and "rel" is not.
TEST(DestinationVariables, ConsoleNamesComeFromThisSystemsEnvironment) {
    struct {
        const char* name;
        const char* value;  // nullptr: not set
    } cases[] = {
        {"TEMP", "/var/tmp"},     {"tmp", "/var/tmp"}, {"USERPROFILE", "/home/me"},
        {"HomePath", "/home/me"}, {"REL", "rel/dir"},  {"rel", nullptr},
        {"UNSET", nullptr},       {"HOME=x", nullptr},
    };
    for (const auto& c : cases) {
        std::optional<std::string> v = posixVariable(c.name, getenvOf);
        EXPECT_EQ(v.value_or("<unset>"), c.value ? c.value : "<unset>") << c.name;
    }
    // Without $TMPDIR (or with an empty one) the temporary folder is /tmp; without $HOME the
    // profile is not set.
    auto nothing = [](const char*) -> const char* { return nullptr; };
    // A variable that is set but empty must count as unset, or the destination would begin with an
    // empty folder.
    auto empty = [](const char*) -> const char* { return ""; };
    EXPECT_EQ(posixVariable("TEMP", nothing).value_or(""), "/tmp");
    EXPECT_EQ(posixVariable("TEMP", empty).value_or(""), "/tmp");
    EXPECT_FALSE(posixVariable("USERPROFILE", nothing));
    EXPECT_FALSE(posixVariable("USERPROFILE", empty));
}

// When the text starts with a variable whose value is an absolute path, that value is the floor:
// in "%TEMP%/a/../../../etc" the surplus ".." are dropped at /var/tmp, which gives /var/tmp/etc.
// Otherwise byUser decides: "/abs/%REL%" stays absolute if the user typed it and goes below the
// current directory if not.
TEST(DestinationVariables, ConsoleDestinationsTable) {
    VariableLookup lookup = [](const std::string& name) { return posixVariable(name, getenvOf); };
    struct {
        const char* text;
        bool byUser;
        const char* destination;  // nullptr: an error
    } cases[] = {
        {"%TEMP%\\MyApp", false, "/var/tmp/MyApp"},
        {"%TEMP%", false, "/var/tmp"},
        {"%USERPROFILE%\\Setup\\bin\\", false, "/home/me/Setup/bin"},
        {"%TEMP%/a/../../../etc", false, "/var/tmp/etc"},  // never above the variable's value
        {"%TEMP%\\", false, "/var/tmp"},
        // Without a variable, or with one that is no path of this system, as before.
        {"C:\\MyApp", false, "./MyApp"},
        {"C:\\%REL%", false, "./rel/dir"},
        {"%REL%\\x", false, "rel/dir/x"},
        {"/abs/%REL%", true, "/abs/rel/dir"},
        {"/abs/%REL%", false, "./abs/rel/dir"},
        {"100%%", true, "100%"},
        {"%UNSET%\\x", false, nullptr},
        {"%TEMP%\\%UNSET%", true, nullptr},
        {"%TEMP%\\50%", true, nullptr},
    };
    for (const auto& c : cases) {
        std::string out, problem;
        const bool ok = consoleDestination(c.text, c.byUser, lookup, out, problem);
        if (c.destination) {
            EXPECT_TRUE(ok) << c.text << ": " << problem;
            EXPECT_EQ(out, c.destination) << c.text;
        } else {
            EXPECT_FALSE(ok) << c.text << " gave " << out;
            // Only the presence of a reason is checked here; its wording belongs to the expansion
            // table.
            EXPECT_NE(problem, "") << c.text;
        }
    }
}

}  // namespace
}  // namespace jq
