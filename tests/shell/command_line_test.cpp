/*
 * Checks how a self-extractor's command line becomes its options. First the program's own word is
 * cut off; the text after it goes to parseSfxCommandLine, whose result is compared field by field
 * with a table. The parser gets raw text, not split words, because /D= takes the rest of the line
 * as it was typed. Further cases check that error texts leave out the password and escape control
 * characters.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace jq {
namespace {

// The word ends at its closing quote or, when unquoted, at the first space. The space before the
// arguments stays in the result, and a line with the program alone gives an empty string.
TEST(SfxCommandLine, ArgumentsFollowTheProgramsOwnWord) {
    struct {
        const char* line;
        const char* arguments;
    } cases[] = {
        {"\"C:\\Program Files\\setup.exe\" -y", " -y"},
        {"setup.exe /S /D=C:\\A B", " /S /D=C:\\A B"},
        {"setup.exe", ""},
        {"\"setup.exe\"", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(argumentsOfCommandLine(c.line), c.arguments) << c.line;
}

// The order of words matters in several rows. -p takes the next word whatever it looks like, so
// "-p -y" sets the password "-y" and silent stays false. After /d= the words -y and -p belong to
// the path, and the blanks at the end are dropped. With two destinations the later one stays.
TEST(SfxCommandLine, OptionsTable) {
    // Stands for an absent value, so that the empty password of -p "" differs from no password.
    const std::string none = "<none>";
    struct {
        const char* arguments;
        bool silent, help;
        const char* destination;  // nullptr: none
        const char* password;     // nullptr: none
        const char* error;        // "" none; otherwise a part of it
        const char* stray;
    } cases[] = {
        {"", false, false, nullptr, nullptr, "", ""},
        {" -y -d C:\\Out", true, false, "C:\\Out", nullptr, "", ""},
        {"/S", true, false, nullptr, nullptr, "", ""},
        {"/s", true, false, nullptr, nullptr, "", ""},
        {"-d \"C:\\Program Files\\App\" -y", true, false, "C:\\Program Files\\App", nullptr, "",
         ""},
        // A backslash before a closing quote is a character of the path.
        {"-d \"C:\\Program Files\\\" -y", true, false, "C:\\Program Files\\", nullptr, "", ""},
        {"\t-y\t-dC:\\x", true, false, nullptr, nullptr, "unknown option '-dC:\\x'", ""},
        // /D= takes the rest of the line: spaces, and what looks like options, included.
        {"/S /D=C:\\Program Files\\My App", true, false, "C:\\Program Files\\My App", nullptr, "",
         ""},
        {"/S /d=C:\\A -y -p x  ", true, false, "C:\\A -y -p x", nullptr, "", ""},
        {"/D=\"C:\\Program Files\\App\"", false, false, "C:\\Program Files\\App", nullptr, "", ""},
        {"\"/D=C:\\Quoted Dir\" -y", true, false, "C:\\Quoted Dir", nullptr, "", ""},
        {"-oC:\\Out -y", true, false, "C:\\Out", nullptr, "", ""},
        {"-o\"C:\\Out Dir\"", false, false, "C:\\Out Dir", nullptr, "", ""},
        {"-d first -oSecond", false, false, "Second", nullptr, "", ""},
        {"-p \"Secret pass 1\" -y", true, false, nullptr, "Secret pass 1", "", ""},
        {"-p -y", false, false, nullptr, "-y", "", ""},
        {"-p \"\"", false, false, nullptr, "", "", ""},
        {"-?", false, true, nullptr, nullptr, "", ""},
        {"/? -y", true, true, nullptr, nullptr, "", ""},
        {"-y readme.txt more", true, false, nullptr, nullptr, "", "readme.txt"},
        {"-x -y", true, false, nullptr, nullptr, "unknown option '-x'", ""},
        {"/Q", false, false, nullptr, nullptr, "unknown option '/Q'", ""},
        {"-d", false, false, nullptr, nullptr, "-d needs a directory", ""},
        {"-d \"\"", false, false, nullptr, nullptr, "-d needs a directory", ""},
        {"-o", false, false, nullptr, nullptr, "-o needs its directory", ""},
        {"/D=", false, false, nullptr, nullptr, "/D= needs a directory", ""},
        {"/D=  ", false, false, nullptr, nullptr, "/D= needs a directory", ""},
        {"-y -p", true, false, nullptr, nullptr, "-p needs a password", ""},
        // The first fault is the one reported.
        {"-x -z", false, false, nullptr, nullptr, "unknown option '-x'", ""},
    };
    for (const auto& c : cases) {
        SfxCommandLine l = parseSfxCommandLine(c.arguments);
        // Checked in the rows with errors too: "-x -y" reports -x and still takes the -y after it.
        EXPECT_EQ(l.silent, c.silent) << c.arguments;
        EXPECT_EQ(l.help, c.help) << c.arguments;
        EXPECT_EQ(l.destination.value_or(none), c.destination ? c.destination : none)
            << c.arguments;
        EXPECT_EQ(l.password.value_or(none), c.password ? c.password : none) << c.arguments;
        // A part is enough when an error is expected. The empty expectation needs its own
        // comparison, because find("") succeeds in any string.
        if (*c.error)
            EXPECT_NE(l.error.find(c.error), std::string::npos) << c.arguments << ": " << l.error;
        else
            EXPECT_EQ(l.error, "") << c.arguments;
        EXPECT_EQ(l.stray, c.stray) << c.arguments;
    }
}

TEST(SfxCommandLine, AnErrorNeverShowsThePassword) {
    // Three ways to fail with a password present: glued to -p, where the whole word is an unknown
    // option; before an unknown option; and before a -d without its directory.
    for (const char* arguments : {"-pSecret1 -y", "-p Secret1 -x", "-p Secret1 -d"}) {
        SfxCommandLine l = parseSfxCommandLine(arguments);
        // Without an error text the search below would succeed without having checked anything.
        EXPECT_NE(l.error, "") << arguments;
        EXPECT_EQ(l.error.find("Secret1"), std::string::npos) << l.error;
    }
    // Control characters of an unknown option are escaped in the error.
    EXPECT_EQ(parseSfxCommandLine("-\x1b[2J").error, "unknown option '-\\x1B[2J'");
}

}  // namespace
}  // namespace jq
