/*
 * Checks a script table from parsing to execution. The parser cases feed text to a ScriptTable and
 * compare its content, flattened to one line by dump, with an expected string. The command cases
 * build a Harness, which ties a recording host and a destination to a table and then parses; they
 * run events and compare the host's log. FakeHost turns the commands' requests into log lines, so
 * no window opens and the test process goes on after an "exit". The order of the log is compared
 * too, so a command run too early, twice or not at all fails its case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/script.h"

namespace jq {
namespace {

// Turns CR and LF into the visible texts \r and \n, so that an expected string stays on one line
// and a lost or extra line end shows in the comparison. Backslashes are copied unchanged, so a
// real CR and a backslash followed by "r" come out alike.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// The whole table in one line: values, bound events, then each section's commands.
std::string dump(const ScriptTable& t) {
    // Indexed by a command's code, so the order must follow the codes 0 to 4. The index is not
    // checked: dump is only for scripts whose commands are among these five.
    static const char* const kNames[] = {"display", "message", "textdlg", "exit", "open"};
    std::string out;
    for (const ScriptValue& v : t.values()) {
        out += v.name;
        out += "=[" + escaped(std::string(v.value)) + "] ";
    }
    // Section -1 marks an event that no "on" statement has bound. Leaving those out keeps the
    // built-in events from filling the expected strings.
    for (const ScriptEvent& e : t.events())
        if (e.section != -1) out += "@" + e.name + "->" + std::to_string(e.section) + " ";
    // A section without commands still prints as "#0:", which tells it apart from having no
    // section.
    for (size_t s = 0; s < t.sections().size(); ++s) {
        out += '#';
        out += std::to_string(s) + ":";
        for (const ScriptCommand& c : t.sections()[s].commands) {
            out += std::string(kNames[c.code]) + "(";
            for (int i = 0; i < c.argc; ++i) {
                // The bar goes between arguments only. A command with one empty argument therefore
                // prints like a command with none.
                if (i) out += '|';
                out += escaped(c.args[i]);
            }
            out += ")";
        }
        out += " ";
    }
    // The parts above end with a space and the last one is dropped. The check is for the empty
    // script, where pop_back on an empty string would be undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

struct ParseCase {
    const char* what;
    std::string script;
    std::string expected;
};

// Most expected strings follow from one rule: a word takes the single character that ends it. With
// CR LF the word takes the CR and the LF is left to end the statement; with LF only, nothing is
// left and the next line's words become further arguments. For the same reason "define x\r\ny\r\n"
// gives x a value that begins with the LF.
TEST(ScriptParser, TableOfScripts) {
    // Twenty arguments, four more than a command keeps, so a17 to a20 must be missing from the
    // expected text.
    const std::string args20 =
        "on init do\r\nopen a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14 a15 a16 a17 a18 a19 "
        "a20\r\nend\r\n";
    // The case with the zero byte gives its length, 24, because a string built from the literal
    // alone would end at that byte and the second define would not reach the parser.
    const std::vector<ParseCase> cases = {
        {"empty script", "", ""},
        {"values only, no events bound", "define a b\r\ndefine c \"d e\"\r\n", "a=[b] c=[d e]"},
        {"keywords, commands and events in any case",
         "DEFINE X y\r\nOn INIT Do\r\nMESSAGE hi\r\nTextDlg t\r\nEnD\r\n",
         "X=[y] @init->0 #0:message(hi)textdlg(t)"},
        {"comment after a word swallows the line end: next line continues the arguments",
         "on init do\r\nmessage a # note\r\nb\r\nend\r\n", "@init->0 #0:message(a|b)"},
        {"comment-only line gives no line end", "define k\n# note\nv\n", "k=[v]"},
        {"CR LF: every line its own statement", "on init do\r\nmessage a\r\nmessage b\r\nend\r\n",
         "@init->0 #0:message(a)message(b)"},
        {"LF only: a word eats its LF, the next line continues the statement",
         "on init do\nmessage a\nmessage b\nend\n", "@init->0 #0:message(a|message|b|end)"},
        {"define with only a name takes the line end (rest of script) as value",
         "define x\r\ny\r\n", "x=[\\ny\\r\\n]"},
        {"quoted string runs across lines", "define t \"one\r\ntwo # not a comment\"\r\n",
         "t=[one\\r\\ntwo # not a comment]"},
        {"unterminated quote runs to the end", "define t \"abc\r\ndef", "t=[abc\\r\\ndef]"},
        {"empty quoted string", "define t \"\"\r\n", "t=[]"},
        {"text block ends at &end in any case; the rest of that line is skipped",
         "text notice\r\nHello\r\nworld\r\n&END trailing words\r\ndefine a b\r\n",
         "notice=[Hello\\r\\nworld\\r\\n] a=[b]"},
        {"&end further right is ordinary text", "text t\r\nx &end y\r\n&eNd\r\n",
         "t=[x &end y\\r\\n]"},
        {"block whose first line is the end line is empty", "text t\r\n&end\r\n", "t=[]"},
        {"LF only: text block loses its first line", "text t\nfirst\nsecond\n&end\n",
         "t=[second\\n]"},
        {"text block without end line runs to the end", "text t\r\nabc\r\ndef", "t=[abc\\r\\ndef]"},
        {"text ending right after the name's line has no block", "text t\r\n", ""},
        {"a command keeps its first 16 arguments", args20,
         "@init->0 #0:open(a1|a2|a3|a4|a5|a6|a7|a8|a9|a10|a11|a12|a13|a14|a15|a16)"},
        {"one on statement binds two events", "on init finished do\r\nexit 3\r\nend\r\n",
         "@init->0 @finished->0 #0:exit(3)"},
        {"a later on statement for the same event wins",
         "on init do\r\nmessage a\r\nend\r\non INIT do\r\nmessage b\r\nend\r\n",
         "@init->1 #0:message(a) #1:message(b)"},
        {"unknown commands and statements inside on are skipped to their line end",
         "on init do\r\nbogus a b\r\ndefine x y\r\nmessage m\r\nend\r\n", "@init->0 #0:message(m)"},
        {"unknown statement outside on is skipped", "frobnicate 1 2\r\ndefine a b\r\n", "a=[b]"},
        {"script ending inside on keeps what was read", "on init do\r\nmessage a\r\nmessage b",
         "@init->0 #0:message(a)message(b)"},
        {"script ending before do keeps the events named", "on init finished",
         "@init->0 @finished->0 #0:"},
        {"new event names are added", "on Next do\r\nexit\r\nend\r\n", "@Next->0 #0:exit()"},
        {"text after a zero byte is ignored", std::string("define a b\r\n\0define c d\r\n", 24),
         "a=[b]"},
    };
    for (const ParseCase& c : cases) {
        // A new table for each case, so that values, events and sections of one script can't show
        // up in the next dump.
        ScriptTable table;
        // Unterminated quotes, unknown statements and scripts that stop halfway are expected to
        // give kOk as well: the parser skips or keeps what it has and doesn't fail.
        EXPECT_EQ(table.parseScript(c.script), kOk);
        EXPECT_EQ(dump(table), c.expected) << c.what;
    }
}

// For values the first definition wins, the reverse of events, where the later "on" statement
// replaces the section.
TEST(ScriptParser, ValuesAreFoundByFirstDefinitionIgnoringCase) {
    ScriptTable t;
    t.parseScript("define Title first\r\ndefine TITLE second\r\n");
    // ASSERT stops the test here if nothing was found, because the next line dereferences the
    // result.
    ASSERT_TRUE(t.findValue("title"));
    EXPECT_EQ(*t.findValue("tItLe"), "first");
    EXPECT_FALSE(t.findValue("missing"));
}

// registerEvent looks a name up without regard to case, sets its section and returns its index.
// With the built-in events at 0 to 6, "later" is appended as 7; "LATER" then finds 7 again and
// changes its section from 4 to 5.
TEST(ScriptParser, NewEventsAreAppendedAfterTheBuiltInOnes) {
    ScriptTable t;
    ASSERT_EQ(t.events().size(), 7u);
    // The kEvent constants serve as indexes into events(), so the built-in entries must keep their
    // places.
    EXPECT_EQ(t.events()[kEventInit].name, "init");
    EXPECT_EQ(t.events()[kEventFinished].name, "finished");
    EXPECT_EQ(t.registerEvent("Extract", 3), kEventExtract);
    EXPECT_EQ(t.registerEvent("later", 4), 7);
    EXPECT_EQ(t.registerEvent("LATER", 5), 7);
    EXPECT_EQ(t.events()[7].section, 5);
}

// Large hostile scripts (their parse time is measured by bench_script): every line-end name and
// value is the rest of the script, and each of many event names is bound once.
TEST(ScriptParser, LargeScriptsKeepEveryValueAndEvent) {
    // Nine bytes make one definition. "define" takes the first LF; the name then runs from index 7
    // to the end of the script and the value from index 8, while parsing goes on at index 9. With
    // over 116,000 definitions, a table that copied these texts would need tens of gigabytes.
    std::string defines;
    while (defines.size() < (1 << 20)) defines += "define\n\n\n";
    ScriptTable t;
    t.parseScript(defines);
    ASSERT_EQ(t.values().size(), defines.size() / 9);
    EXPECT_EQ(t.values()[0].name, std::string_view(defines).substr(7));
    EXPECT_EQ(t.values()[0].value, std::string_view(defines).substr(8));
    // The last definition's value starts at the last byte of the script, so it is a single LF.
    EXPECT_EQ(t.values().back().value, "\n");

    // EVENT77 repeats a name in other letter case, so it must not add an entry: 100,000 names on
    // top of the 7 built-in ones. Comparing each new name with all earlier ones would take about
    // five billion comparisons.
    std::string on = "on ";
    for (int i = 0; i < 100000; ++i) on += "Event" + std::to_string(i) + " ";
    on += "EVENT77 do\nmessage hi\nend\n";
    ScriptTable u;
    u.parseScript(on);
    ASSERT_EQ(u.events().size(), 7u + 100000u);
    EXPECT_EQ(u.events()[7 + 77].name, "Event77");
    EXPECT_EQ(u.registerEvent("event99999", 0), 7 + 99999);
}

// Records what the commands asked for; answers text dialogs from a queue.
class FakeHost : public ScriptHost {
  public:
    void showMessage(const std::string& text) override { log.push_back("message:" + text); }
    int showTextDialog(const std::optional<std::string>& text,
                       const std::optional<std::string>& title) override {
        log.push_back("textdlg:" + escaped(text.value_or("<none>")) + ":" +
                      title.value_or("<none>"));
        int r = answers.empty() ? 0 : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return r;
    }
    void openDocument(const std::string& target, const std::optional<std::string>& parameters,
                      const std::optional<std::string>& directory) override {
        log.push_back("open:" + target + ":" + parameters.value_or("<none>") + ":" +
                      directory.value_or("<none>"));
    }
    void exitProcess(int status) override { log.push_back("exit:" + std::to_string(status)); }
    void runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::optional<std::string>& directory) override {
        std::string line = "run:" + program;
        for (const std::string& a : arguments) line += "|" + a;
        log.push_back(line + ":" + directory.value_or("<none>"));
    }

    std::vector<std::string> log;
    // Used up from the front, one for each text dialog: 1 runs the ok= event, 0 the cancel= event.
    std::vector<int> answers;
};

// The table keeps the addresses of host and destination, so all three must live together and a
// Harness must not be copied. The destination starts without a value; a test sets it later and the
// table sees it without a new binding.
struct Harness {
    ScriptTable table;
    FakeHost host;
    std::optional<std::string> destination;
    explicit Harness(const std::string& script) {
        table.setHost(&host);
        table.bindDestination(&destination);
        table.parseScript(script);
    }
};

// Three commands leave two log lines: "greeting" is replaced by its value, "unknown_name" names no
// value and is shown as it stands, and a message without an argument shows nothing.
TEST(ScriptCommands, MessageShowsANamedValueOrTheArgumentItself) {
    Harness r(
        "define greeting \"Hello there\"\r\n"
        "on init do\r\nmessage greeting\r\ndisplay unknown_name\r\nmessage\r\nend\r\n");
    EXPECT_EQ(r.table.runEvent(kEventInit), kOk);
    EXPECT_EQ(r.host.log,
              (std::vector<std::string>{"message:Hello there", "message:unknown_name"}));
}

// The same script is run with both answers, so each run also shows that the event not chosen stays
// silent. "notice" and "caption" are looked up as values, and the ok=, cancel= and title= prefixes
// match in any letter case.
TEST(ScriptCommands, TextDialogRunsTheOkOrCancelEvent) {
    const std::string script =
        "text notice\r\nLine one\r\nLine two\r\n&end\r\n"
        "define caption \"Read me\"\r\n"
        "on init do\r\ntextdlg notice Ok=accepted CANCEL=refused title=caption\r\nend\r\n"
        "on accepted do\r\nmessage yes\r\nend\r\n"
        "on refused do\r\nexit 3\r\nend\r\n";
    Harness ok(script);
    ok.host.answers = {1};
    ok.table.runEvent(kEventInit);
    EXPECT_EQ(ok.host.log, (std::vector<std::string>{"textdlg:Line one\\r\\nLine two\\r\\n:Read me",
                                                     "message:yes"}));

    Harness cancel(script);
    cancel.host.answers = {0};
    cancel.table.runEvent(kEventInit);
    EXPECT_EQ(cancel.host.log,
              (std::vector<std::string>{"textdlg:Line one\\r\\nLine two\\r\\n:Read me", "exit:3"}));
}

TEST(ScriptCommands, TextDialogDetails) {
    // No title: the dialog keeps its own caption. A title naming no value is used as it stands;
    // a later prefix of the same kind wins; unmatched event names run nothing.
    Harness r(
        "on init do\r\ntextdlg \"plain text\" cancel=nowhere\r\n"
        "textdlg t title=First TITLE=Second ok=a ok=b\r\nend\r\n"
        "on a do\r\nmessage from_a\r\nend\r\non b do\r\nmessage from_b\r\nend\r\n");
    // The first dialog gets 0 and asks for "nowhere", which is bound to nothing. The second gets 1
    // and, of ok=a and ok=b, runs b.
    r.host.answers = {0, 1};
    r.table.runEvent(kEventInit);
    EXPECT_EQ(r.host.log, (std::vector<std::string>{"textdlg:plain text:<none>", "textdlg:t:Second",
                                                    "message:from_b"}));
}

// The number is read from the start of the argument: blanks and a sign may lead, reading stops at
// the first other character, and no digits give 0. " -12x" gives -12, and a number too large for
// an int is held at 2147483647.
TEST(ScriptCommands, ExitStatus) {
    struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"exit", "exit:0"},     {"exit 3", "exit:3"},
        {"exit abc", "exit:0"}, {"exit \" -12x\"", "exit:-12"},
        {"exit +7", "exit:7"},  {"exit 99999999999", "exit:2147483647"},
    };
    for (const auto& c : cases) {
        Harness r(std::string("on finished do\r\n") + c.line + "\r\nend\r\n");
        r.table.runEvent(kEventFinished);
        EXPECT_EQ(r.host.log, (std::vector<std::string>{c.expected})) << c.line;
    }
    // Written as a subtraction because 2147483648 doesn't fit an int, so the negated literal would
    // have a wider type.
    EXPECT_EQ(exitStatusOf("-2147483648"), -2147483647 - 1);
}

TEST(ScriptCommands, OpenJoinsParametersAndUsesTheDestinationOnceSet) {
    // The words after the target are joined with spaces and lose their quotes, so "/q" and "two
    // words" become one parameter text. Without such words the host gets no value, not an empty
    // one.
    Harness r("on init do\r\nopen readme.txt\r\nopen setup.exe /q \"two words\"\r\nend\r\n");
    r.table.runEvent(kEventInit);
    // Set between two runs of the same parsed section, which shows that the directory is read when
    // the command runs, not when the script is parsed.
    r.destination = "C:\\target";
    r.table.runEvent(kEventInit);
    EXPECT_EQ(r.host.log, (std::vector<std::string>{
                              "open:readme.txt:<none>:<none>",
                              "open:setup.exe:/q two words:<none>",
                              "open:readme.txt:<none>:C:\\target",
                              "open:setup.exe:/q two words:C:\\target",
                          }));
}

TEST(ScriptCommands, EventsWithoutSectionsOrOutOfRangeDoNothing) {
    Harness r("define a b\r\n");
    EXPECT_EQ(r.table.runEvent(kEventInit), kOk);
    EXPECT_EQ(r.table.runEvent(-1), kOk);
    EXPECT_EQ(r.table.runEvent(99), kOk);
    EXPECT_EQ(r.table.runEventByName(std::nullopt), kOk);
    EXPECT_EQ(r.table.runEventByName(std::string("nothing")), kOk);
    // 17 is not the code of a command. emplace returns a reference to the new string, and its
    // address serves as an argument array of length one.
    EXPECT_EQ(r.table.runCommand(17, 1, &r.destination.emplace("x")), kOk);
    EXPECT_TRUE(r.host.log.empty());
}

TEST(ScriptCommands, RunKeepsEachArgumentAndUsesTheDestinationOnceSet) {
    // "run" is one more command word: any letter case, quoted arguments kept whole (the empty one
    // too), nothing without a program.
    Harness r(
        "on finished do\r\nRun setup.exe /S \"two words\" \"\"\r\nrun\r\n"
        "run bin\\tool.exe\r\nend\r\n");
    // The section holds three "run" commands, and the one without a program leaves no line, so
    // each pass adds two. Unlike "open", the arguments reach the host as separate strings.
    r.table.runEvent(kEventFinished);
    r.destination = "C:\\target";
    r.table.runEvent(kEventFinished);
    EXPECT_EQ(r.host.log, (std::vector<std::string>{
                              "run:setup.exe|/S|two words|:<none>",
                              "run:bin\\tool.exe:<none>",
                              "run:setup.exe|/S|two words|:C:\\target",
                              "run:bin\\tool.exe:C:\\target",
                          }));
}

}  // namespace
}  // namespace jq
