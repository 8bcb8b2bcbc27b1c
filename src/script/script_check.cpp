/*
 * Checks a script in one reading and two comparisons. The reading goes through the tokens once,
 * reports what is wrong on the spot, and notes each value defined, each event bound to a section,
 * each event a dialog names and each text shown. The comparisons then match these notes with each
 * other, which has to wait for the end of the script because a name may be used before it is
 * defined. Tokens and most notes are views into the caller's script, so it must stay in place
 * during the check. The findings gather in one list, sorted by line last.
 */
#include "script/script_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "script/script.h"
#include "script/script_tokens.h"

namespace jq {

namespace {

constexpr std::string_view kStatements[] = {"define", "text", "on"};
// The command keywords, offered as "did you mean" (scriptCommandCode says which are known).
constexpr std::string_view kCommands[] = {"display", "message", "textdlg", "exit", "open", "run"};
// Names offered as "did you mean": at most this many of the script's own.
constexpr size_t kMostSuggestions = 64;
// The events the self-extractor runs by itself; the others run only from a text dialog.
constexpr std::string_view kRunEvents[] = {"init", "finished"};

// Gives equal strings for exactly the words that scriptEqual calls equal, so the maps keyed by it
// agree with the keyword comparison.
std::string lowerCase(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Edits (insertions, deletions, changes, ASCII letter case ignored) from a to b.
size_t editDistance(std::string_view a, std::string_view b) {
    const std::string x = lowerCase(a), y = lowerCase(b);
    // One row of the edit table is enough: row[j] is the distance from the part of x taken so far
    // to the first j characters of y. It starts with nothing of x taken, where j insertions are
    // needed.
    std::vector<size_t> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= x.size(); ++i) {
        // Keeps the previous row's value at j - 1, which the inner loop has already overwritten
        // when the next column needs it.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= y.size(); ++j) {
            const size_t above = row[j];
            // The three choices drop x[i - 1], insert y[j - 1], or change one into the other,
            // which is free when they are equal. Two swapped neighbours cost two edits: "opne" to
            // "open" gives 2.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] != y[j - 1])});
            diagonal = above;
        }
    }
    return row[y.size()];
}

// " (did you mean 'X'?)" for the nearest candidate within two edits, or "".
template <typename Names>
std::string nearest(std::string_view word, const Names& candidates) {
    // Limits the rows editDistance has to fill, since an unclosed quoted word can be as long as
    // the rest of the script.
    if (word.size() > 64) return "";
    std::string best;
    // One more than the largest distance accepted. As the comparison below is strict, the first of
    // several equally near candidates is kept.
    size_t bestDistance = 3;
    for (const auto& c : candidates) {
        const size_t d = editDistance(word, c);
        // Distance 0 is the word itself, perhaps in another letter case, and no suggestion. A
        // distance as large as the candidate would replace all of it: "ab" is two edits from the
        // two letters of "on", so "on" is not offered.
        if (d > 0 && d < bestDistance && d < std::string_view(c).size()) {
            bestDistance = d;
            best = std::string(c);
        }
    }
    return best.empty() ? "" : " (did you mean '" + best + "'?)";
}

// A word of the script as a message shows it: a line end is no word, and a long one is cut.
std::string quoted(std::string_view word) {
    // The limit counts bytes before the dots are added, so a word of 41 bytes is shown as 40 and
    // "...".
    std::string s = word.size() > 40 ? std::string(word.substr(0, 40)) + "..." : std::string(word);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return "'" + s + "'";
}

bool oneOf(std::string_view word, const auto& names) {
    return std::any_of(std::begin(names), std::end(names),
                       [&](std::string_view n) { return scriptEqual(word, n); });
}

struct Argument {
    std::string_view text;
    // Marks text meant literally: checkValues does not report a quoted argument that names no
    // value.
    bool quoted = false;
    // Kept for each argument, as a word takes the LF right after it and the arguments of one
    // command can so go on in the next line.
    size_t line = 0;
};

struct Command {
    std::string_view keyword;
    size_t line = 0;
    std::vector<Argument> args;  // all of them, also past the 16 the parser keeps
};

struct Section {
    std::vector<Command> commands;
};

// Used with two meanings: in bound_ the section is the one the event runs, in named_ the one whose
// text dialog names the event.
struct EventUse {
    std::string name;
    size_t line;
    int section;  // the section that names it
};

// Good for one run only: run() moves the findings out and leaves the tokenizer at the end of the
// text.
class Checker {
  public:
    // strnlen is bounded by the view's size, so a script without a zero byte is taken whole and
    // needs no terminator.
    explicit Checker(std::string_view script)
        : text_(script.substr(0, strnlen(script.data(), script.size()))), tokens_(text_) {
        // The offsets ascend, as lineOf's binary search requires, and must be complete before the
        // finding below asks for a line.
        for (size_t i = 0; i < text_.size(); ++i)
            if (text_[i] == '\n') lineEnds_.push_back(i);
        if (text_.size() < script.size())
            add(lineOf(text_.size()),
                "the script ends at this line's zero byte: the rest is "
                "never read");
    }

    // parse() has to come first, because the other two passes read the tables it fills.
    std::vector<ScriptFinding> run() {
        parse();
        checkEvents();
        checkValues();
        // The later passes go back to lines parse() has already passed, hence the sort; a stable
        // one keeps the order of discovery within a line.
        std::stable_sort(
            findings_.begin(), findings_.end(),
            [](const ScriptFinding& a, const ScriptFinding& b) { return a.line < b.line; });
        return std::move(findings_);
    }

  private:
    size_t lineOf(size_t offset) const {
        return static_cast<size_t>(std::lower_bound(lineEnds_.begin(), lineEnds_.end(), offset) -
                                   lineEnds_.begin()) +
               1;
    }
    // Works only for tokens cut from text_, as the distance between the two pointers is the
    // offset.
    size_t lineOf(const ScriptToken& t) const {
        return lineOf(static_cast<size_t>(t.text.data() - text_.data()));
    }
    void add(size_t line, std::string text) { findings_.push_back({line, std::move(text)}); }

    // The statement parsers return false when the script ended inside them, having reported it,
    // and that ends the whole pass.
    void parse() {
        for (;;) {
            ScriptToken t = tokens_.next();
            if (t.kind == ScriptTokenKind::End) return;
            if (t.kind == ScriptTokenKind::LineEnd) continue;
            // is() accepts quoted words too, so a keyword in double quotes still opens its
            // statement.
            if (t.is("define")) {
                if (!parseDefine(t)) return;
            } else if (t.is("text")) {
                if (!parseText(t)) return;
            } else if (t.is("on")) {
                if (!parseOn(t)) return;
            } else {
                std::string why = "unknown statement " + quoted(t.text);
                if (scriptCommandCode(t.text))
                    why += ": commands go between 'on EVENT do' and 'end'";
                else
                    why += nearest(t.text, kStatements);
                add(lineOf(t), why);
                // Skipping the rest of the line gives one finding for the stray statement rather
                // than one for each of its words.
                if (!tokens_.skipLine()) return;
            }
        }
    }

    bool parseDefine(const ScriptToken& keyword) {
        ScriptToken name = tokens_.next();
        if (name.kind == ScriptTokenKind::End) {
            add(lineOf(keyword), "'define' without a name or a value at the end of the script");
            return false;
        }
        // Read before the name is judged, so it is used up even when the name turns out to be a
        // line end. After a lone 'define' closed by CR LF, the first word of the next line is
        // taken here.
        ScriptToken value = tokens_.next();
        if (value.kind == ScriptTokenKind::End) {
            add(lineOf(keyword), "'define' without a value at the end of the script");
            return false;
        }
        if (name.kind == ScriptTokenKind::LineEnd) {
            add(lineOf(keyword), "'define' without a name on its line");
            return true;
        }
        if (value.kind == ScriptTokenKind::LineEnd)
            add(lineOf(name), "'define " + std::string(name.text) +
                                  "' has no value on its line (its value would be the rest "
                                  "of the script)");
        // A missing value is noted as empty, because the text of a line-end token reaches to the
        // end of the script. The name still counts as defined, so a second definition is reported.
        defineValue(name, value.kind == ScriptTokenKind::LineEnd ? std::string_view() : value.text);
        return true;
    }

    bool parseText(const ScriptToken& keyword) {
        ScriptToken name = tokens_.next();
        if (name.kind == ScriptTokenKind::End) {
            add(lineOf(keyword), "'text' without a name at the end of the script");
            return false;
        }
        if (name.kind == ScriptTokenKind::LineEnd) {
            add(lineOf(keyword), "'text' without a name on its line");
            // The block is passed over even without a name, otherwise its lines would be read as
            // statements. No block means the script has ended.
            return tokens_.textBlock().has_value();
        }
        std::optional<std::string_view> block = tokens_.textBlock();
        if (!block) {
            add(lineOf(name), "'text " + std::string(name.text) +
                                  "' has no lines after it: the script ends first");
            return false;
        }
        // textBlock ends its view right before the '&' of the end line, or at the end of the text
        // if there is none, so the byte behind the view tells which. A block of 5 bytes at offset
        // 10 must have its '&' at offset 15.
        const size_t after = static_cast<size_t>(block->data() - text_.data()) + block->size();
        if (after >= text_.size() || text_[after] != '&')
            add(lineOf(name), "'text " + std::string(name.text) +
                                  "' has no '&end' line: the text runs to the end of the script");
        defineValue(name, *block);
        return true;
    }

    void defineValue(const ScriptToken& name, std::string_view value) {
        const std::string key = lowerCase(name.text);
        // try_emplace leaves an existing entry alone, so the first definition stays and its line
        // can go into the message. The value of a repeated definition is not looked at.
        const auto [at, added] = values_.try_emplace(key, lineOf(name), name.text);
        if (!added) {
            add(lineOf(name), quoted(name.text) + " is defined again; the self-extractor takes " +
                                  "the first definition, on line " +
                                  std::to_string(at->second.line));
            return;
        }
        if (scriptEqual(name.text, "overwrite") && !scriptEqual(value, "yes") &&
            !scriptEqual(value, "no"))
            add(lineOf(name), "'overwrite' is " + quoted(value) +
                                  ": only 'yes' presets overwriting ('no' clears it)");
    }

    bool parseOn(const ScriptToken& keyword) {
        // An index stays valid while sections_ grows, which a pointer into the vector would not.
        const int section = static_cast<int>(sections_.size());
        sections_.emplace_back();
        bool named = false;
        for (;;) {
            ScriptToken t = tokens_.next();
            if (t.kind == ScriptTokenKind::End) {
                add(lineOf(keyword), "'on' without 'do': the script ends first");
                return false;
            }
            // A line end does not close the list of names; only 'do' does.
            if (t.kind == ScriptTokenKind::LineEnd) continue;
            if (t.is("do")) break;
            named = true;
            const std::string key = lowerCase(t.text);
            const auto earlier = bound_.find(key);
            // An event named twice before the same 'do' is no conflict, as both names lead to the
            // same section.
            if (earlier != bound_.end() && earlier->second.section != section)
                add(lineOf(t), "'on " + std::string(t.text) +
                                   "' again: the commands bound to it "
                                   "on line " +
                                   std::to_string(earlier->second.line) + " are never run for it");
            // The last 'on' wins, the reverse of values_, where the first definition stays.
            // checkEvents follows this binding alone.
            bound_[key] = EventUse{std::string(t.text), lineOf(t), section};
        }
        if (!named) add(lineOf(keyword), "'on' names no event before 'do'");
        for (;;) {
            ScriptToken t = tokens_.next();
            if (t.kind == ScriptTokenKind::End) {
                add(lineOf(keyword), "'on' without 'end': the script ends first");
                return false;
            }
            if (t.kind == ScriptTokenKind::LineEnd) continue;
            if (t.is("end")) return true;
            if (!scriptCommandCode(t.text)) {
                std::string why = "unknown command " + quoted(t.text);
                if (oneOf(t.text, kStatements))
                    why += ": statements go outside 'on ... end'";
                else
                    why += nearest(t.text, kCommands);
                add(lineOf(t), why);
                if (tokens_.skipLine()) continue;
                add(lineOf(keyword), "'on' without 'end': the script ends first");
                return false;
            }
            Command c{t.text, lineOf(t), {}};
            for (;;) {
                // Everything up to a LineEnd token is an argument, even 'end'. In "exit 1" closed
                // by CR LF, the 1 takes the CR and the LF closes the command; a lone LF would go
                // with the 1, and the next line's words would be arguments too.
                ScriptToken a = tokens_.next();
                // At the end of the script the command is still checked. next() then gives End
                // again to the outer loop, which reports the missing 'end'.
                if (a.kind == ScriptTokenKind::LineEnd || a.kind == ScriptTokenKind::End) break;
                c.args.push_back({a.text, a.kind == ScriptTokenKind::Quoted, lineOf(a)});
            }
            checkCommand(c, section);
            sections_[section].commands.push_back(std::move(c));
        }
    }

    // A text argument: the value it names, or the words themselves.
    void textArgument(const Argument& a, std::string_view text, const Command& c) {
        // The text is passed apart from its argument because for title= it is only the part after
        // the prefix. The look-up is left to checkValues, as a later 'define' may supply the
        // value.
        texts_.push_back({text, a.quoted, a.line, std::string(c.keyword)});
    }

    void checkCommand(const Command& c, int section) {
        const std::string keyword = lowerCase(c.keyword);
        const size_t argc = c.args.size();
        // Arguments count from 0, so the one at index kMaxCommandArguments is the first to be
        // dropped and gives the line.
        if (argc > kMaxCommandArguments)
            add(c.args[kMaxCommandArguments].line, "'" + keyword + "' takes 16 arguments; " +
                                                       std::to_string(argc - kMaxCommandArguments) +
                                                       " more are dropped");
        // Returning here keeps the uses of c.args[0] below within bounds. Only 'exit' goes on
        // without an argument, and its branch tests argc itself. 'open' and 'run' have no branch
        // and get just the checks up to here.
        if (argc == 0 && keyword != "exit") {
            add(c.line, "'" + keyword + "' without an argument does nothing");
            return;
        }
        if (keyword == "message" || keyword == "display") {
            textArgument(c.args[0], c.args[0].text, c);
            if (argc > 1)
                add(c.args[1].line, "'" + keyword + "' shows only its first argument, " +
                                        quoted(c.args[0].text) +
                                        ": put the whole text in double quotes");
        } else if (keyword == "textdlg") {
            textArgument(c.args[0], c.args[0].text, c);
            for (size_t i = 1; i < argc; ++i) {
                const Argument& a = c.args[i];
                if (scriptStartsWith(a.text, "ok=") || scriptStartsWith(a.text, "cancel=")) {
                    // The first '=' is the prefix's own, so "ok=a=b" names the event "a=b".
                    const std::string_view event = a.text.substr(a.text.find('=') + 1);
                    named_.push_back(EventUse{std::string(event), a.line, section});
                } else if (scriptStartsWith(a.text, "title=")) {
                    // 6 is the length of "title=". A title with blanks needs its quotes around the
                    // whole argument, "title=My App", as the tokenizer knows a quote only where a
                    // token starts.
                    textArgument(a, a.text.substr(6), c);
                } else {
                    add(a.line,
                        "'textdlg' takes ok=EVENT, cancel=EVENT and title=TEXT after its "
                        "text; " +
                            quoted(a.text) + " is passed over");
                }
            }
        } else if (keyword == "exit") {
            if (argc > 0) {
                // Only the beginning counts: blanks, at most one sign, then a digit. " -5x"
                // passes, "-" and "five" are reported.
                std::string_view s = c.args[0].text;
                while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
                if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
                if (s.empty() || s[0] < '0' || s[0] > '9')
                    add(c.args[0].line, "'exit' takes a number; " + quoted(c.args[0].text) +
                                            " gives the exit status 0");
            }
        }
    }

    // Which events run: init and finished, then every event a text dialog of a running event
    // names, and so on.
    void checkEvents() {
        std::set<int> running;
        std::vector<int> todo;
        // Queues the section an event is bound to, but only the first time, so two dialogs that
        // name each other's events do not keep the loop below going for ever.
        auto run = [&](const std::string& key) {
            const auto at = bound_.find(key);
            if (at != bound_.end() && running.insert(at->second.section).second)
                todo.push_back(at->second.section);
        };
        // Groups the named events by section, so that a section found running brings in its own
        // dialogs' events and no others. The pointers hold because named_ no longer changes.
        std::vector<std::vector<const EventUse*>> namedIn(sections_.size());
        for (const EventUse& use : named_)
            namedIn[static_cast<size_t>(use.section)].push_back(&use);
        for (std::string_view e : kRunEvents) run(std::string(e));
        // If init's dialog names "next" and next's dialog names "last", all three sections are
        // reached. An event named only in a section that is not reached stays out.
        while (!todo.empty()) {
            const int section = todo.back();
            todo.pop_back();
            for (const EventUse* use : namedIn[static_cast<size_t>(section)])
                run(lowerCase(use->name));
        }
        std::vector<std::string> known;
        // The cap bounds the edit-distance work for each finding. The map is ordered, so the first
        // names in byte order of their lower-case form are kept.
        for (const auto& [key, use] : bound_)
            if (known.size() < kMostSuggestions) known.push_back(use.name);
        for (const EventUse& use : named_) {
            if (bound_.count(lowerCase(use.name))) continue;
            add(use.line, "no 'on " + std::string(use.name) + " do' binds the event " +
                              quoted(use.name) + ": it runs nothing" + nearest(use.name, known));
        }
        for (const auto& [key, use] : bound_) {
            // Decided by section, not by name: in "on init extra do", "extra" shares the section
            // of init and is not reported.
            if (running.count(use.section)) continue;
            std::string why = "the event " + quoted(use.name) + " is never run: ";
            why +=
                "the self-extractor runs 'init' and 'finished', and a text dialog's ok= and "
                "cancel= the events they name";
            const std::string hint = nearest(use.name, kRunEvents);
            add(use.line, why + hint);
        }
    }

    // Values nobody reads, and words shown as themselves that look like names of values.
    void checkValues() {
        std::vector<std::string> defined;
        for (const auto& [key, v] : values_)
            if (defined.size() < kMostSuggestions) defined.push_back(std::string(v.name));
        std::set<std::string> used;
        for (const TextUse& t : texts_) {
            const std::string key = lowerCase(t.text);
            // A quoted argument that equals a value's name counts as a use too; the quotes only
            // keep an unknown name from being reported.
            if (values_.count(key)) {
                used.insert(key);
            } else if (!t.quoted && t.text.find_first_of(" \t") == std::string_view::npos) {
                add(t.line, quoted(t.text) + " names no value: '" + t.keyword +
                                "' shows the word itself" + nearest(t.text, defined) +
                                "; put a text meant as it stands in double quotes");
            }
        }
        for (const auto& [key, v] : values_) {
            // A value has a purpose if some text shows it or if the self-extractor reads it by
            // name.
            if (used.count(key) || oneOf(v.name, kScriptValueNames)) continue;
            add(v.line, "the self-extractor reads no value " + quoted(v.name) +
                            ", and no message, textdlg or title= shows it" +
                            nearest(v.name, kScriptValueNames));
        }
    }

    struct Value {
        // Lets try_emplace build the entry in place from a line and a name.
        Value(size_t l, std::string_view n) : line(l), name(n) {}
        size_t line;
        // The spelling of the script, for messages; the map's key has the lower-case form.
        std::string_view name;
    };
    struct TextUse {
        std::string_view text;
        bool quoted;
        size_t line;
        std::string keyword;
    };

    std::string_view text_;
    // Must be declared after text_: members are initialised in the order of declaration, and this
    // one is built from text_.
    ScriptTokenizer tokens_;
    std::vector<size_t> lineEnds_;
    std::vector<ScriptFinding> findings_;
    std::vector<Section> sections_;
    std::map<std::string, Value> values_;    // by lower-case name: the first definition
    std::map<std::string, EventUse> bound_;  // by lower-case name: the last 'on' for it
    std::vector<EventUse> named_;            // ok= and cancel= arguments
    std::vector<TextUse> texts_;             // what message, textdlg and title= show
};

}  // namespace

// The findings own their strings, so they outlast both the checker and the script.
std::vector<ScriptFinding> checkScript(std::string_view script) {
    return Checker(script).run();
}

}  // namespace jq
