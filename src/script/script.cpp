/*
 * Turns script text into tables of values, events and command sections, then runs a section's
 * commands through a host when its event is run. parseScript reads the tokens in one pass;
 * registerEvent maps each lower-cased name to an event index, and the event holds the index of its
 * section. runEvent follows that chain and hands each command to runCommand, which calls the host.
 * Parsing has to come before the events are run, and commands do nothing until setHost has been
 * given a host. A text dialog can lead back into runEventByName, so runs may nest.
 */
#include "script/script.h"

#include <climits>
#include <cstring>

namespace jq {

namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerCase(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = lower(c);
    return s;
}

struct CommandKeyword {
    const char* keyword;
    uint32_t code;
};
constexpr CommandKeyword kCommandTable[] = {
    {"display", kCommandDisplay}, {"message", kCommandMessage}, {"textdlg", kCommandTextDialog},
    {"exit", kCommandExit},       {"open", kCommandOpen},       {"run", kCommandRun},
};

// The order must match ScriptEventIndex: the constructor registers these names in turn, so "init"
// gets index 0 and "finished" index 6.
constexpr const char* kBuiltInEvents[] = {"init", "view",  "extract", "create",
                                          "add",  "check", "finished"};

}  // namespace

std::optional<uint32_t> scriptCommandCode(std::string_view keyword) {
    for (const CommandKeyword& c : kCommandTable)
        if (scriptEqual(keyword, c.keyword)) return c.code;
    return std::nullopt;
}

// Text after the number is ignored, so "12abc" gives 12 and "-7" gives -7, while "abc" never
// enters the digit loop and gives 0.
int exitStatusOf(std::string_view argument) {
    size_t i = 0;
    while (i < argument.size() &&
           (argument[i] == ' ' || (argument[i] >= '\t' && argument[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < argument.size() && (argument[i] == '+' || argument[i] == '-'))
        negative = argument[i++] == '-';
    long long value = 0;
    for (; i < argument.size() && argument[i] >= '0' && argument[i] <= '9'; ++i) {
        value = value * 10 + (argument[i] - '0');
        // Held at 2147483648 after every digit, so a long run of digits cannot overflow value. The
        // one above INT_MAX lets "-2147483648" give INT_MIN exactly; without a minus sign the last
        // line brings it down to INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

ScriptTable::ScriptTable() {
    for (const char* name : kBuiltInEvents) registerEvent(name, -1);
}

void ScriptTable::readArguments(ScriptCommand& command) {
    for (;;) {
        ScriptToken t = tokens_.next();
        if (t.kind == ScriptTokenKind::LineEnd || t.kind == ScriptTokenKind::End) return;
        // Words past kMaxCommandArguments are still read but dropped, so the next command starts
        // on its own line and args is never overrun.
        if (command.argc < kMaxCommandArguments) command.args[command.argc++] = t.text;
    }
}

// "on EVENT... do COMMAND... end": one new section bound to every event named before "do".
void ScriptTable::parseOn() {
    // An index, not a reference, since sections_ may move its elements when it grows; the events
    // store the same index.
    const int32_t section = static_cast<int32_t>(sections_.size());
    sections_.emplace_back();
    for (;;) {
        ScriptToken t = tokens_.next();
        if (t.kind == ScriptTokenKind::End) return;
        if (t.kind == ScriptTokenKind::LineEnd) continue;
        if (t.is("do")) break;
        registerEvent(t.text, section);
    }
    for (;;) {
        ScriptToken t = tokens_.next();
        if (t.kind == ScriptTokenKind::End) return;
        if (t.kind == ScriptTokenKind::LineEnd) continue;
        if (t.is("end")) return;
        const std::optional<uint32_t> code =
            t.isWordOrQuoted() ? scriptCommandCode(t.text) : std::nullopt;
        if (!code) {
            if (!tokens_.skipLine()) return;
            continue;
        }
        ScriptCommand command;
        command.code = *code;
        readArguments(command);
        sections_[section].commands.push_back(std::move(command));
    }
}

ErrorCode ScriptTable::parseScript(std::string_view text) {
    // Each text gets a heap string of its own, so the views in values_ stay valid when texts_
    // grows and moves its pointers.
    texts_.push_back(
        std::make_unique<const std::string>(text.data(), strnlen(text.data(), text.size())));
    tokens_ = ScriptTokenizer(*texts_.back());
    for (;;) {
        ScriptToken t = tokens_.next();
        if (t.kind == ScriptTokenKind::End) break;
        if (t.kind == ScriptTokenKind::LineEnd) continue;
        if (t.is("define")) {
            ScriptToken name = tokens_.next();
            if (name.kind == ScriptTokenKind::End) break;
            // The next token is the value whatever its kind, a line end included; a definition cut
            // off by the end of the text is dropped.
            ScriptToken value = tokens_.next();
            if (value.kind == ScriptTokenKind::End) break;
            values_.push_back(ScriptValue{name.text, value.text});
        } else if (t.is("text")) {
            ScriptToken name = tokens_.next();
            if (name.kind == ScriptTokenKind::End) break;
            std::optional<std::string_view> block = tokens_.textBlock();
            if (!block) break;
            values_.push_back(ScriptValue{name.text, *block});
        } else if (t.is("on")) {
            parseOn();
        } else if (!tokens_.skipLine()) {
            break;
        }
    }
    return kOk;
}

std::optional<std::string_view> ScriptTable::findValue(std::string_view name) const {
    for (const ScriptValue& v : values_)
        if (scriptEqual(v.name, name)) return v.value;
    return std::nullopt;
}

int ScriptTable::registerEvent(std::string_view name, int32_t section) {
    // The size before the push is the index a new event will get. A name seen before keeps its
    // index and first spelling and takes the new section, so the last "on" block for an event
    // wins.
    const auto [at, added] =
        eventIndex_.try_emplace(lowerCase(name), static_cast<int>(events_.size()));
    if (added)
        events_.push_back(ScriptEvent{std::string(name), section});
    else
        events_[at->second].section = section;
    return at->second;
}

ErrorCode ScriptTable::runEvent(int index) {
    if (index < 0 || static_cast<size_t>(index) >= events_.size()) return kOk;
    const int32_t section = events_[index].section;
    if (section < 0 || static_cast<size_t>(section) >= sections_.size()) return kOk;
    // A command may run further events (a text dialog's OK or Cancel); the tables do not change
    // after parsing, so indexes stay valid while the commands run.
    for (size_t i = 0; i < sections_[section].commands.size(); ++i) {
        const ScriptCommand& c = sections_[section].commands[i];
        ErrorCode r = runCommand(c.code, c.argc, c.args.data());
        if (r < 0) return r;
    }
    return kOk;
}

ErrorCode ScriptTable::runEventByName(const std::optional<std::string>& name) {
    if (!name) return kOk;
    const auto at = eventIndex_.find(lowerCase(*name));
    return at == eventIndex_.end() ? kOk : runEvent(at->second);
}

// Read through the pointer at each call, so a destination set after bindDestination is seen.
std::optional<std::string> ScriptTable::workingDirectory() const {
    if (destination_ && *destination_) return **destination_;
    return std::nullopt;
}

// One lookup only: a value that is itself the name of another value is not followed further.
std::string ScriptTable::resolve(const std::string& nameOrText) const {
    return std::string(findValue(nameOrText).value_or(nameOrText));
}

ErrorCode ScriptTable::runCommand(uint32_t code, int argc, const std::string* args) {
    if (!host_) return kOk;
    // Handled before the argument check because "exit" may stand alone and then gives status 0.
    if (code == kCommandExit) {
        host_->exitProcess(argc > 0 ? exitStatusOf(args[0]) : 0);
        return kOk;
    }
    if (argc <= 0) return kOk;
    switch (code) {
        case kCommandDisplay:
        case kCommandMessage:
            host_->showMessage(resolve(args[0]));
            break;
        case kCommandTextDialog: {
            std::optional<std::string> okEvent, cancelEvent, title;
            // Options may come in any order, a repeated one replaces the earlier, and other words
            // are ignored. "ok=next" leaves "next".
            for (int i = 1; i < argc; ++i) {
                const std::string& a = args[i];
                if (scriptStartsWith(a, "ok="))
                    okEvent = a.substr(3);
                else if (scriptStartsWith(a, "cancel="))
                    cancelEvent = a.substr(7);
                else if (scriptStartsWith(a, "title="))
                    title = a.substr(6);
            }
            if (title) title = resolve(*title);
            int result = host_->showTextDialog(resolve(args[0]), title);
            // Any result but 1 counts as cancel; where the script gave no event for the choice,
            // nothing runs.
            runEventByName(result == 1 ? okEvent : cancelEvent);
            break;
        }
        case kCommandRun:
            host_->runProgram(args[0], std::vector<std::string>(args + 1, args + argc),
                              workingDirectory());
            break;
        case kCommandOpen: {
            std::string parameters;
            for (int i = 1; i < argc; ++i) {
                if (i > 1) parameters += ' ';
                parameters += args[i];
            }
            host_->openDocument(args[0],
                                parameters.empty() ? std::nullopt : std::optional(parameters),
                                workingDirectory());
            break;
        }
        default:
            break;
    }
    return kOk;
}

}  // namespace jq
