/*
 * Runs checkScript on small self-extractor scripts and compares the line, wording and order of its
 * findings with what is expected. The table entries are written with LF line ends and go through
 * withCrLf first; findingsOf then calls the checker and turns its findings into strings. The table
 * matches parts of those strings. The two tests after it hand over their scripts without
 * conversion, because the exact bytes matter there: a zero byte in the middle, and line ends
 * without CR. They compare whole strings.
 */
#include "script/script_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jq {
namespace {

// Every finding as "LINE: text", in order.
std::vector<std::string> findingsOf(const std::string& script) {
    std::vector<std::string> out;
    // Line and text are joined into one string so that a single comparison covers both, and the
    // checker's own order is kept because the tests compare by index.
    for (const ScriptFinding& f : checkScript(script))
        out.push_back(std::to_string(f.line) + ": " + f.text);
    return out;
}

// One row of the table. An expected entry may stop before the end of the finding, so a trailing
// "did you mean" hint can be left out, but there must be exactly one entry for each finding.
struct CheckCase {
    const char* what;
    const char* script;  // LF line ends; stored with CR LF as jqarc stores scripts
    // The findings, each "LINE: " and a part of its text, in order; none for a clean script.
    std::vector<std::string> expected;
};

// Puts a CR before every LF and adds no LF, so line numbers stay those of the literal. The input
// must be free of CR: an existing CR LF would become CR CR LF.
std::string withCrLf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(ScriptCheck, TableOfScripts) {
    // Some rows depend on what is absent. The first mixes upper and lower case ("ON Finished DO",
    // "EXIT") and expects no finding. In the row cut short by the end of the script, the text
    // without '&end' swallows the 'on init do' after it, so there is no finding for a missing
    // 'end', and "message notice" does not count as a use of 'notice'.
    const CheckCase cases[] = {
        {"a script that uses everything it defines",
         "# setup\n"
         "define destination \"C:\\App\"\ndefine overwrite yes\ndefine paths flat\n"
         "define title \"My App\"\ndefine temporary yes\ndefine greeting \"Hello there\"\n"
         "define caption Licence\n"
         "text licence\nThe terms.\n&end\n"
         "on init do\nmessage greeting\ntextdlg licence ok=accepted cancel=declined "
         "title=caption\nmessage \"Welcome\"\nend\n"
         "on accepted do\ndisplay \"Thanks\"\nend\non declined do\nexit 3\nend\n"
         "ON Finished DO\nopen setup.exe /quiet\nrun tool.exe --install\nEXIT\nEND\n",
         {}},
        {"the issue's four mistakes",
         "define titel \"Setup\"\ntext licence\nTerms\n&end\n"
         "on init do\ntextdlg licenc\nbogus command here\nend\non finised do\nexit 1\nend\n",
         {"1: the self-extractor reads no value 'titel', and no message, textdlg or title= "
          "shows it (did you mean 'title'?)",
          "2: the self-extractor reads no value 'licence'",
          "6: 'licenc' names no value: 'textdlg' shows the word itself (did you mean "
          "'licence'?)",
          "7: unknown command 'bogus'",
          "9: the event 'finised' is never run: the self-extractor runs 'init' and 'finished', "
          "and a text dialog's ok= and cancel= the events they name (did you mean "
          "'finished'?)"}},
        {"unknown statements, commands in the wrong place and the other way round",
         "defin x y\nmessage \"hi\"\non init do\ndefine a b\nmesage \"x\"\nend\n",
         {"1: unknown statement 'defin' (did you mean 'define'?)",
          "2: unknown statement 'message': commands go between 'on EVENT do' and 'end'",
          "4: unknown command 'define': statements go outside 'on ... end'",
          "5: unknown command 'mesage' (did you mean 'message'?)"}},
        {"events: named but not bound, bound but never run, bound twice, chains",
         "on init do\ntextdlg \"a\" ok=next cancel=missing\nend\n"
         "on next do\ntextdlg \"b\" ok=third\nend\non third do\nexit 1\nend\n"
         "on lonely do\ntextdlg \"c\" ok=orphan\nend\non orphan do\nexit 2\nend\n"
         "on init do\nmessage \"again\"\nend\n",
         // The second "on init" replaces the first: next and third are then never run either.
         {"2: no 'on missing do' binds the event 'missing': it runs nothing",
          "4: the event 'next' is never run", "7: the event 'third' is never run",
          "10: the event 'lonely' is never run", "13: the event 'orphan' is never run",
          "16: 'on init' again: the commands bound to it on line 1 are never run"}},
        {"an ok= event that nothing binds",
         "on init do\ntextdlg \"a\" ok=nxt\nend\non next do\nexit 1\nend\n",
         {"2: no 'on nxt do' binds the event 'nxt': it runs nothing (did you mean 'next'?)",
          "4: the event 'next' is never run"}},
        {"arguments: missing, too many, passed over, not a number, unquoted words",
         "on init do\nmessage\nmessage Hello world\ntextdlg \"t\" ok = x\nexit soon\n"
         "textdlg \"t\" title=Welcome\nopen\n"
         "message 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\nend\n",
         {"2: 'message' without an argument does nothing",
          "3: 'message' shows only its first argument, 'Hello'",
          "3: 'Hello' names no value: 'message' shows the word itself",
          "4: 'textdlg' takes ok=EVENT, cancel=EVENT and title=TEXT after its text; 'ok' is "
          "passed over",
          "4: 'textdlg' takes ok=EVENT, cancel=EVENT and title=TEXT after its text; '=' is "
          "passed over",
          "4: 'textdlg' takes ok=EVENT, cancel=EVENT and title=TEXT after its text; 'x' is "
          "passed over",
          "5: 'exit' takes a number; 'soon' gives the exit status 0",
          "6: 'Welcome' names no value: 'textdlg' shows the word itself",
          "7: 'open' without an argument does nothing",
          "8: 'message' takes 16 arguments; 1 more are dropped",
          "8: 'message' shows only its first argument, '1'", "8: '1' names no value"}},
        {"values: defined twice, no value on the line, overwrite that is not yes",
         "define destination a\ndefine DESTINATION b\ndefine title\ndefine overwrite true\n",
         {"2: 'DESTINATION' is defined again; the self-extractor takes the first definition, "
          "on line 1",
          "3: 'define title' has no value on its line",
          "4: 'overwrite' is 'true': only 'yes' presets overwriting"}},
        {"statements cut short by the end of the script",
         "text notice\nNo end line\non init do\nmessage notice\n",
         {"1: 'text notice' has no '&end' line: the text runs to the end of the script",
          "1: the self-extractor reads no value 'notice'"}},
        {"an 'on' without 'end', and one without 'do'",
         "on init do\nmessage \"x\"\n",
         {"1: 'on' without 'end': the script ends first"}},
        // Every word is an event's name, bound with init to the commands that never came.
        {"an 'on' without 'do'",
         "on init\nmessage \"x\"\n",
         {"1: 'on' without 'do': the script ends first"}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> found = findingsOf(withCrLf(c.script));
        // Gathers all findings for the failure message, since a wrong count alone would not tell
        // which one is missing or extra.
        std::string all;
        for (const std::string& f : found) all += f + "\n";
        // The counts must agree before the loop indexes both lists. A mismatch ends the whole
        // test, so later rows do not run. For a row that expects nothing, this is the entire
        // check.
        ASSERT_EQ(found.size(), c.expected.size()) << all;
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_NE(found[i].find(c.expected[i]), std::string::npos)
                << "finding " << i << ": " << found[i];
    }
}

// The zero byte: the self-extractor reads up to it, and the checker says so.
TEST(ScriptCheck, AZeroByteIsNamedWithItsLine) {
    static const char kScript[] = "define title \"A\"\r\n\0define bogus x\r\n";
    // The length is passed because construction from the pointer alone would stop at the embedded
    // zero. Subtracting 1 drops the terminator that the compiler appends to the literal.
    const std::string script(kScript, sizeof kScript - 1);
    const std::vector<std::string> found = findingsOf(script);
    // Exactly one finding also shows that "define bogus x" behind the zero byte is not examined,
    // as an unread value would add another.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], "2: the script ends at this line's zero byte: the rest is never read");
}

// Without CR LF conversion a word takes the LF after it, and the checker reads the script as the
// parser does: the next line's words continue the statement.
TEST(ScriptCheck, ReadsLfOnlyScriptsAsTheParserDoes) {
    const std::vector<std::string> found = findingsOf("on init do\nmessage \"hi\"\nbogus\nend\n");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], "1: 'on' without 'end': the script ends first");
    EXPECT_EQ(found[1], "3: unknown command 'bogus'");
}

}  // namespace
}  // namespace jq
