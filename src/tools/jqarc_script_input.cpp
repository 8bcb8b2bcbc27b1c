// Scripts as they are packed: read, converted to the archive's code page, checked.
#include <cstdio>
#include <vector>

#include "archive/format.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "script/script_check.h"
#include "tools/commands.h"
#include "tools/packing.h"
#include "tools/script_input.h"
#include "tools/utf8.h"

namespace jq {

namespace {

// "PATH:LINE:COLUMN" of an offset in text, the column counted in characters (a byte that is
// no UTF-8 counts as one).
std::string placeOf(const std::string& path, std::string_view text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size();) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
            ++i;
            continue;
        }
        const size_t n = utf8Length(text, i);
        i += n ? n : 1;
        ++column;
    }
    return path + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// The character at text[i] (a well-formed sequence) and its number, as "'ü' (U+00FC)".
std::string characterAt(std::string_view text, size_t i) {
    const size_t n = utf8Length(text, i);
    if (n == 0) return "a byte that is no UTF-8";
    unsigned code = static_cast<unsigned char>(text[i]);
    if (n > 1) code &= 0x7Fu >> n;
    for (size_t k = 1; k < n; ++k)
        code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    char number[16];
    std::snprintf(number, sizeof number, "U+%04X", code);
    const std::string shown = code < 0x20 || (code >= 0x7F && code < 0xA0)
                                  ? printableText(text.substr(i, n))
                                  : std::string(text.substr(i, n));
    return "'" + shown + "' (" + number + ")";
}

// The offset of the first byte that is not part of well-formed UTF-8, or none.
std::optional<size_t> firstNonUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8Length(text, i);
        if (n == 0) return i;
        i += n;
    }
    return std::nullopt;
}

}  // namespace

bool readScript(const std::string& path, int codePage, bool strict,
                std::optional<std::string>& script, std::string& why, bool& warned) {
    warned = false;
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes, kMaxScriptLength, why)) {
        if (why.find("too large") != std::string::npos)
            why = "the script file '" + path + "' is 1 MB or larger";
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        why = path + ": the script is UTF-16 text; save it as UTF-8 (or in code page " +
              std::to_string(codePage) + ")";
        return false;
    }
    // A byte-order mark is no part of the script: the self-extractor would take it for the
    // first word's start.
    const bool marked = text.starts_with("\xEF\xBB\xBF");
    if (marked) text.erase(0, 3);
    if (const std::optional<size_t> bad = firstNonUtf8(text)) {
        if (marked) {
            why = placeOf(path, text, *bad) +
                  ": a byte that is no UTF-8, in a script marked as UTF-8 by its byte-order mark";
            return false;
        }
        std::fprintf(stderr,
                     "jqarc: note: %s is not UTF-8 (%s): it is stored as text of code page %d, "
                     "as it stands\n",
                     path.c_str(), placeOf(path, text, *bad).c_str(), codePage);
    } else {
        std::string converted;
        size_t failedAt = 0;
        if (!utf8ToCodePage(text, codePage, converted, failedAt)) {
            why = placeOf(path, text, failedAt) + ": " + characterAt(text, failedAt) +
                  " has no byte in code page " + std::to_string(codePage) +
                  " (--codepage chooses another)";
            return false;
        }
        text = std::move(converted);
    }
    // The format swallows an LF-only line end after a word, so a script from a
    // Linux editor would lose commands: every line end is stored as CR LF.
    std::string stored;
    stored.reserve(text.size() + text.size() / 16);
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\n' && (k == 0 || text[k - 1] != '\r')) stored += '\r';
        stored += text[k];
    }
    if (stored.size() >= kMaxScriptLength) {
        why = "the script file '" + path + "' is 1 MB or larger with CR LF line ends";
        return false;
    }
    const std::vector<ScriptFinding> findings = checkScript(stored);
    for (const ScriptFinding& f : findings)
        std::fprintf(stderr, "%s:%zu: %s\n", path.c_str(), f.line,
                     printableText(codePageToHost(f.text, codePage)).c_str());
    if (!findings.empty()) {
        const std::string count =
            std::to_string(findings.size()) + " likely mistake" + (findings.size() == 1 ? "" : "s");
        if (strict) {
            why = path + ": " + count + " in the script; --strict refuses it";
            return false;
        }
        warning(path + ": " + count + " in the script, stored as it is (--strict refuses it)");
        warned = true;
    }
    script = std::move(stored);
    return true;
}

}  // namespace jq
