// The script's tokenizer, shared by the parser the self-extractor runs and by the checker jqarc
// runs when it packs a script, so that both read the same words.
//
// Blanks are space, tab, CR and LF. A token is a word (up to the next blank, which goes with
// it, even an LF), a quoted string (to the next double quote or the end; no escapes), a line end
// (an LF not taken by a word) or the end of the text. A '#' where a token would start begins a
// comment to the end of its line, LF included.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace jq {

enum class ScriptTokenKind { Word, Quoted, LineEnd, End };

struct ScriptToken {
    ScriptTokenKind kind = ScriptTokenKind::End;
    // Part of the text; for a line end, from its LF to the end of the text.
    std::string_view text;
    // A word or quoted string equal to keyword, ASCII letters in either case.
    bool is(std::string_view keyword) const;
    bool isWordOrQuoted() const {
        return kind == ScriptTokenKind::Word || kind == ScriptTokenKind::Quoted;
    }
};

class ScriptTokenizer {
  public:
    ScriptTokenizer() = default;
    explicit ScriptTokenizer(std::string_view text) : text_(text) {}

    ScriptToken next();
    // The lines after the current one, up to a line that begins with "&end" (any case), which
    // the cursor then stands in, past those four characters; the rest of the text when none
    // does. None when the text ends on the current line or right after its LF.
    std::optional<std::string_view> textBlock();
    // Tokens up to and including the next line end; false when the text ended first.
    bool skipLine();

    std::string_view text() const { return text_; }
    size_t cursor() const { return cursor_; }

  private:
    std::string_view text_;
    size_t cursor_ = 0;
};

// Keyword comparison of the script: ASCII letters match regardless of case.
bool scriptEqual(std::string_view a, std::string_view b);
// Whether text begins with prefix, compared as scriptEqual compares.
bool scriptStartsWith(std::string_view text, std::string_view prefix);

}  // namespace jq
