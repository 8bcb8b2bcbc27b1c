#include "script/script.h"

#include <climits>
#include <cstring>

namespace jq {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerCase(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = lower(c);
    return s;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && scriptEqual(text.substr(0, prefix.size()), prefix);
}

struct CommandKeyword {
    const char* keyword;
    uint32_t code;
};
constexpr CommandKeyword kCommandTable[] = {
    {"display", kCommandDisplay}, {"message", kCommandMessage}, {"textdlg", kCommandTextDialog},
    {"exit", kCommandExit},       {"open", kCommandOpen},       {"run", kCommandRun},
};

constexpr const char* kBuiltInEvents[] = {"init", "view",  "extract", "create",
                                          "add",  "check", "finished"};

}  // namespace

bool scriptEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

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
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

bool ScriptTable::Token::is(std::string_view keyword) const {
    return (kind == TokenKind::Word || kind == TokenKind::Quoted) && scriptEqual(text, keyword);
}

ScriptTable::ScriptTable() {
    for (const char* name : kBuiltInEvents) registerEvent(name, -1);
}

// One token: a word, a quoted string, a line end or the end of the text.
ScriptTable::Token ScriptTable::nextToken() {
    const size_t n = text_.size();
    for (;;) {
        while (cursor_ < n && isBlank(text_[cursor_])) {
            if (text_[cursor_] == '\n') {
                Token t{TokenKind::LineEnd, text_.substr(cursor_)};  // a view: nothing copied
                ++cursor_;
                return t;
            }
            ++cursor_;
        }
        if (cursor_ < n && text_[cursor_] == '#') {
            // A comment runs to its LF and takes it along: no line end comes of it.
            size_t lf = text_.find('\n', cursor_);
            cursor_ = lf == std::string_view::npos ? n : lf + 1;
            if (cursor_ < n && (isBlank(text_[cursor_]) || text_[cursor_] == '#')) continue;
        }
        break;
    }
    if (cursor_ >= n) return {TokenKind::End, {}};
    if (text_[cursor_] == '"') {
        size_t start = cursor_ + 1;
        size_t close = text_.find('"', start);
        if (close == std::string_view::npos) close = n;
        cursor_ = close < n ? close + 1 : n;
        return {TokenKind::Quoted, text_.substr(start, close - start)};
    }
    size_t start = cursor_;
    while (cursor_ < n && !isBlank(text_[cursor_])) ++cursor_;
    Token t{TokenKind::Word, text_.substr(start, cursor_ - start)};
    if (cursor_ < n) ++cursor_;  // the blank that ends the word goes with it, even an LF
    return t;
}

// The lines after the current one, up to a line that begins with "&end" (any case).
std::optional<std::string_view> ScriptTable::readTextBlock() {
    const size_t n = text_.size();
    size_t lf = text_.find('\n', cursor_);
    if (lf == std::string_view::npos || lf + 1 >= n) {
        cursor_ = n;
        return std::nullopt;
    }
    const size_t start = lf + 1;
    size_t line = start;
    while (line < n) {
        if (text_[line] == '&' && startsWithNoCase(text_.substr(line + 1), "end")) {
            cursor_ = line + 4;
            return text_.substr(start, line - start);
        }
        size_t next = text_.find('\n', line);
        if (next == std::string_view::npos) break;
        line = next + 1;
    }
    cursor_ = n;
    return text_.substr(start);
}

void ScriptTable::readArguments(ScriptCommand& command) {
    for (;;) {
        Token t = nextToken();
        if (t.kind == TokenKind::LineEnd || t.kind == TokenKind::End) return;
        if (command.argc < kMaxCommandArguments) command.args[command.argc++] = t.text;
    }
}

bool ScriptTable::skipLine() {
    for (;;) {
        Token t = nextToken();
        if (t.kind == TokenKind::End) return false;
        if (t.kind == TokenKind::LineEnd) return true;
    }
}

// "on EVENT... do COMMAND... end": one new section bound to every event named before "do".
void ScriptTable::parseOn() {
    const int32_t section = static_cast<int32_t>(sections_.size());
    sections_.emplace_back();
    for (;;) {
        Token t = nextToken();
        if (t.kind == TokenKind::End) return;
        if (t.kind == TokenKind::LineEnd) continue;
        if (t.is("do")) break;
        registerEvent(t.text, section);
    }
    for (;;) {
        Token t = nextToken();
        if (t.kind == TokenKind::End) return;
        if (t.kind == TokenKind::LineEnd) continue;
        if (t.is("end")) return;
        const CommandKeyword* found = nullptr;
        for (const CommandKeyword& c : kCommandTable)
            if (t.is(c.keyword)) found = &c;
        if (!found) {
            if (!skipLine()) return;
            continue;
        }
        ScriptCommand command;
        command.code = found->code;
        readArguments(command);
        sections_[section].commands.push_back(std::move(command));
    }
}

ErrorCode ScriptTable::parseScript(std::string_view text) {
    texts_.push_back(
        std::make_unique<const std::string>(text.data(), strnlen(text.data(), text.size())));
    text_ = *texts_.back();
    cursor_ = 0;
    for (;;) {
        Token t = nextToken();
        if (t.kind == TokenKind::End) break;
        if (t.kind == TokenKind::LineEnd) continue;
        if (t.is("define")) {
            Token name = nextToken();
            if (name.kind == TokenKind::End) break;
            Token value = nextToken();
            if (value.kind == TokenKind::End) break;
            values_.push_back(ScriptValue{name.text, value.text});
        } else if (t.is("text")) {
            Token name = nextToken();
            if (name.kind == TokenKind::End) break;
            std::optional<std::string_view> block = readTextBlock();
            if (!block) break;
            values_.push_back(ScriptValue{name.text, *block});
        } else if (t.is("on")) {
            parseOn();
        } else if (!skipLine()) {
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

std::optional<std::string> ScriptTable::workingDirectory() const {
    if (destination_ && *destination_) return **destination_;
    return std::nullopt;
}

std::string ScriptTable::resolve(const std::string& nameOrText) const {
    return std::string(findValue(nameOrText).value_or(nameOrText));
}

ErrorCode ScriptTable::runCommand(uint32_t code, int argc, const std::string* args) {
    if (!host_) return kOk;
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
            for (int i = 1; i < argc; ++i) {
                const std::string& a = args[i];
                if (startsWithNoCase(a, "ok="))
                    okEvent = a.substr(3);
                else if (startsWithNoCase(a, "cancel="))
                    cancelEvent = a.substr(7);
                else if (startsWithNoCase(a, "title="))
                    title = a.substr(6);
            }
            if (title) title = resolve(*title);
            int result = host_->showTextDialog(resolve(args[0]), title);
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
