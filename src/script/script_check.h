// The checker jqarc runs over a script before it packs it: the likely mistakes that the
// self-extractor's parser passes over without a word (an unknown command, a value nobody reads,
// an event nothing runs). It reads the script with the parser's own tokenizer and its rules, and
// changes nothing: the parser stays as the self-extractor runs it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace jq {

struct ScriptFinding {
    size_t line = 0;  // from 1
    std::string text;
};

// The script's likely mistakes, ordered by line (and, on one line, by where they were found).
// Empty for a script the self-extractor runs as its author most likely meant it.
std::vector<ScriptFinding> checkScript(std::string_view script);

// The named values the self-extractors read from a script.
inline constexpr std::string_view kScriptValueNames[] = {"destination", "overwrite", "paths",
                                                         "title", "temporary"};

}  // namespace jq
