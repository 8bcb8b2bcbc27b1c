/*
 * Follows message texts from template to user: arguments are escaped and cut, put into numbered
 * slots, expanded into the text and handed to a UserInterface. Error codes are negative, and their
 * text carries the positive value in hexadecimal as a prefix. The free functions for escaping and
 * expanding are tested on their own first, then through MessageCatalogue. Each test makes its own
 * catalogue, because arguments once set stay in it for later messages.
 */
#include "archive/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui.h"

namespace jq {
namespace {

// Control characters never reach the terminal as they are: names shown in listings, progress
// lines and every message are escaped.
TEST(PrintableText, ControlCharactersAreEscaped) {
    // The text is a std::string because one case holds a NUL, which would end a plain C string;
    // that case passes its length, 5, for the same reason. U+009B is a control character that
    // terminals can take for ESC [, so its two bytes C2 9B become the one escape \x9B, while C2 A0
    // and a lone C2 pass unchanged.
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"red\x1B[31m.txt", "red\\x1B[31m.txt"},
        {"bell\a\ttab\r\n", "bell\\x07\\x09tab\\x0D\\x0A"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7F", "del\\x7F"},
        {"csi \xC2\x9B 2J", "csi \\x9B 2J"},               // U+009B in UTF-8
        {"caf\xC3\xA9 \xC2\xA0", "caf\xC3\xA9 \xC2\xA0"},  // letters, no-break space
        {"\xC2", "\xC2"},
    };
    for (const Case& c : cases) EXPECT_EQ(printableText(c.text), c.shown) << c.shown;

    MessageCatalogue m;
    m.setErrorArgument(0, "evil\x1B]0;title\x07.txt");
    EXPECT_EQ(m.errorMessage(kErrOpenFile),
              "ERROR 002: Unable to open file named 'evil\\x1B]0;title\\x07.txt'.");
    // The argument reads back already escaped, so code that takes it from messageArguments() must
    // not escape it again.
    m.setMessageArgument(0, "a\nb");
    EXPECT_EQ(m.messageArguments()[0], "a\\x0Ab");
}

// Only '%' followed by a digit is replaced; "%%" stays as two characters. The capacity limits the
// result, not the template: with 6, "abc " takes four places and leaves two for "zero", giving
// "abc ze".
TEST(ExpandPlaceholders, Cases) {
    ArgumentSlots slots;
    slots[0] = "zero";
    slots[1] = "one";
    struct Case {
        const char* text;
        size_t capacity;
        const char* expected;
    } cases[] = {
        {"File '%0' exists", 100, "File 'zero' exists"},
        {"%1%0", 100, "onezero"},
        {"unset '%5'", 100, "unset ''"},  // a slot never set shows nothing
        {"100%% sure", 100, "100%% sure"},
        {"%a and %Z", 100, "%a and %Z"},
        {"ends with %", 100, "ends with %"},
        {"%", 100, "%"},
        {"abc %0 def", 6, "abc ze"},  // every append stops at the capacity
        {"%0%0%0", 10, "zerozeroze"},
        {"", 10, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expandPlaceholders(c.text, slots, c.capacity), c.expected) << c.text;
}

// The number is padded to three hex digits but never cut: -1 shows as 001 and -0x1234 as 1234. A
// code without a text of its own still shows its number.
TEST(MessageCatalogue, ErrorTextsWithPrefix) {
    MessageCatalogue m;
    EXPECT_EQ(m.errorMessage(kErrCrc), "ERROR 303: CRC check failed.");
    EXPECT_EQ(m.errorMessage(kErrOutOfMemory), "ERROR 302: Out of memory.");
    EXPECT_EQ(m.errorMessage(kErrNotArchive), "ERROR 101: Archive is not an JQ format archive.");
    EXPECT_EQ(m.errorMessage(kErrNeedKey),
              "ERROR 20f: Archive is encrypted, a key is required to access.");
    EXPECT_EQ(m.errorMessage(kErrBadKey),
              "ERROR 210: Encrytion key supplied is invalid for this archive.");
    EXPECT_EQ(m.errorMessage(-1), "ERROR 001: Unknown Error!");
    EXPECT_EQ(m.errorMessage(-0x1234), "ERROR 1234: Unknown Error!");
    m.setErrorArgument(1, "1.03.01beta");
    EXPECT_EQ(m.errorMessage(kErrWrongVersion),
              "ERROR 102: Archive is the wrong version. Version 1.03.01beta is required.");
}

TEST(MessageCatalogue, SlotsCutAt200AndIgnoreBadNumbers) {
    MessageCatalogue m;
    // The 'Y' is character 201, so a cut one place too late would show it.
    std::string longName(201, 'x');
    longName[200] = 'Y';
    m.setErrorArgument(0, longName);
    m.setErrorArgument(10, "ignored");
    m.setErrorArgument(-1, "ignored");
    EXPECT_EQ(m.errorMessage(kErrOpenFile),
              "ERROR 002: Unable to open file named '" + std::string(200, 'x') + "'.");
    m.setMessageArgument(1, 42LL);
    EXPECT_EQ(m.message(kMsgInsertVolume), "-> Insert volume 42 and press a key.");
    EXPECT_EQ(m.message(kMsgNextVolume), "-> Starting next volume." + std::string(55, ' '));
}

// The recorder keeps just the last text of each kind. It is declared before the catalogue, which
// holds a pointer to it, and so outlives it.
TEST(MessageCatalogue, ForwardsToTheUserInterface) {
    struct Recorder : UserInterface {
        std::string shown, asked, error;
        bool answer = true;
        void showMessage(const std::string& t) override { shown = t; }
        bool ask(const std::string& t) override {
            asked = t;
            return answer;
        }
        void showError(const std::string& t) override { error = t; }
    } ui;
    MessageCatalogue m(&ui);
    m.setMessageArgument(0, "a.txt");
    EXPECT_TRUE(m.ask(kMsgOverwrite));
    EXPECT_EQ(ui.asked, "File 'a.txt' already exists, overwrite");
    // The second answer shows that ask() passes on the user's reply rather than a fixed Yes.
    ui.answer = false;
    EXPECT_FALSE(m.ask(kMsgOverwrite));
    m.showError(kErrCrc);
    EXPECT_EQ(ui.error, "ERROR 303: CRC check failed.");
    MessageCatalogue silent;
    EXPECT_FALSE(silent.ask(kMsgOverwrite));  // nobody to say Yes
}

}  // namespace
}  // namespace jq
