/*
 * Cuts a script into tokens that are views into the caller's text, which must therefore outlive
 * them. The token reader, the block reader and the line skipper share one cursor that only moves
 * forward, each going on where the last one stopped. Once the cursor is at the end, next() gives
 * End on every call.
 */
#include "script/script_tokens.h"

namespace jq {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool scriptEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool scriptStartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && scriptEqual(text.substr(0, prefix.size()), prefix);
}

// The kind is tested first because a LineEnd token carries text as well.
bool ScriptToken::is(std::string_view keyword) const {
    return isWordOrQuoted() && scriptEqual(text, keyword);
}

ScriptToken ScriptTokenizer::next() {
    const size_t n = text_.size();
    for (;;) {
        while (cursor_ < n && isBlank(text_[cursor_])) {
            if (text_[cursor_] == '\n') {
                ScriptToken t{ScriptTokenKind::LineEnd, text_.substr(cursor_)};  // nothing copied
                ++cursor_;
                return t;
            }
            ++cursor_;
        }
        if (cursor_ < n && text_[cursor_] == '#') {
            // A comment runs to its LF and takes it along: no line end comes of it.
            size_t lf = text_.find('\n', cursor_);
            cursor_ = lf == std::string_view::npos ? n : lf + 1;
            // Another round lets a blank line after the comment give its own line end and a second
            // comment be skipped.
            if (cursor_ < n && (isBlank(text_[cursor_]) || text_[cursor_] == '#')) continue;
        }
        break;
    }
    if (cursor_ >= n) return {ScriptTokenKind::End, text_.substr(n)};
    if (text_[cursor_] == '"') {
        size_t start = cursor_ + 1;
        size_t close = text_.find('"', start);
        if (close == std::string_view::npos) close = n;
        cursor_ = close < n ? close + 1 : n;
        return {ScriptTokenKind::Quoted, text_.substr(start, close - start)};
    }
    size_t start = cursor_;
    while (cursor_ < n && !isBlank(text_[cursor_])) ++cursor_;
    ScriptToken t{ScriptTokenKind::Word, text_.substr(start, cursor_ - start)};
    // So "a\nb" gives two words and no line end, while in "a \nb" the space goes with the word and
    // the LF becomes a token.
    if (cursor_ < n) ++cursor_;  // the blank that ends the word goes with it, even an LF
    return t;
}

std::optional<std::string_view> ScriptTokenizer::textBlock() {
    const size_t n = text_.size();
    size_t lf = text_.find('\n', cursor_);
    if (lf == std::string_view::npos || lf + 1 >= n) {
        cursor_ = n;
        return std::nullopt;
    }
    const size_t start = lf + 1;
    size_t line = start;
    while (line < n) {
        if (text_[line] == '&' && scriptStartsWith(text_.substr(line + 1), "end")) {
            // Past the '&' and "end"; whatever follows is left to next(), so "&ending" leaves the
            // word "ing".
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

// Goes by tokens rather than by searching for an LF, so an LF inside quotes, ending a comment or
// taken by a word does not stop it.
bool ScriptTokenizer::skipLine() {
    for (;;) {
        ScriptToken t = next();
        if (t.kind == ScriptTokenKind::End) return false;
        if (t.kind == ScriptTokenKind::LineEnd) return true;
    }
}

}  // namespace jq
