/*
 * Expands "%NAME%" references in a destination in one left-to-right scan, asking a lookup function
 * for each value, so the scan itself is tied to no system's environment. A second lookup maps a
 * few Windows names onto POSIX variables. The console's destination is built on the scan: a
 * leading variable with an absolute value keeps its place and confines what follows, while other
 * text is expanded whole and then placed.
 */
#include "shell/destination_variables.h"

#include <cctype>

#include "extract/paths.h"
#include "platform/ui.h"
#include "shell/self_extractor.h"

namespace jq {

namespace {

// A name as a reason may show it: control characters escaped, a long one cut.
std::string shownName(std::string_view name) {
    // The cut is made before escaping, so it can't split an escape, though the escaped text may
    // exceed 100 characters.
    constexpr size_t kMost = 100;
    std::string shown = printableText(name.substr(0, kMost));
    if (name.size() > kMost) shown += "...";
    return shown;
}

// Returns false in every case, so a caller can return its result directly.
bool tooLong(std::string& out, std::string& problem) {
    problem = "it is longer than " + std::to_string(kMaxDestinationLength) +
              " characters once its variables are expanded";
    out.clear();
    return false;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Values are appended without being scanned again, so a '%' inside one stays literal. After a
// missing variable or closing '%', out may still hold the text before it.
bool expandVariables(std::string_view text, const VariableLookup& lookup, std::string& out,
                     std::string& problem) {
    out.clear();
    problem.clear();
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find('%', i);
        out.append(text.substr(i, open == std::string_view::npos ? open : open - i));
        if (open == std::string_view::npos) break;
        const size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            problem = "a '%' at position " + std::to_string(open + 1) +
                      " has no closing '%' (write %% for a '%' of its own)";
            return false;
        }
        const std::string name(text.substr(open + 1, close - open - 1));
        if (name.empty()) {
            out += '%';
        } else if (std::optional<std::string> value = lookup(name)) {
            out += *value;
        } else {
            problem = "the environment variable '" + shownName(name) + "' is not set";
            return false;
        }
        // Stops a long result from growing further; the test after the loop also catches literal
        // text added last.
        if (out.size() > kMaxDestinationLength) break;
        i = close + 1;
    }
    if (out.size() > kMaxDestinationLength) return tooLong(out, problem);
    return true;
}

std::optional<std::string> posixVariable(const std::string& name,
                                         const std::function<const char*(const char*)>& getenv) {
    if (name.find('=') != std::string::npos) return std::nullopt;
    if (equalsIgnoringCase(name, "TEMP") || equalsIgnoringCase(name, "TMP")) {
        const char* dir = getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp");
    }
    if (equalsIgnoringCase(name, "USERPROFILE") || equalsIgnoringCase(name, "HOMEPATH")) {
        const char* home = getenv("HOME");
        // An empty HOME counts as not set, whereas other names looked up as written may give an
        // empty value.
        if (!home || !*home) return std::nullopt;
        return std::string(home);
    }
    const char* value = getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

bool consoleDestination(std::string_view text, bool byUser, const VariableLookup& lookup,
                        std::string& out, std::string& problem) {
    // A leading variable that holds a path of this system: the rest goes below it.
    if (text.size() > 1 && text[0] == '%') {
        const size_t close = text.find('%', 1);
        // A close of 1 means the text starts with "%%", a literal '%' and no variable.
        if (close != std::string_view::npos && close > 1) {
            std::string head;
            if (!expandVariables(text.substr(0, close + 1), lookup, head, problem)) return false;
            // With "/tmp" for TEMP, "%TEMP%\setup" splits into "/tmp" and "\setup" and gives
            // "/tmp/setup".
            if (!head.empty() && head[0] == '/') {
                std::string rest;
                if (!expandVariables(text.substr(close + 1), lookup, rest, problem)) return false;
                std::string below = confinedName(rest);
                while (!below.empty() && below.back() == '\\') below.pop_back();
                for (char& c : below)
                    if (c == '\\') c = '/';
                while (head.size() > 1 && head.back() == '/') head.pop_back();
                out = below.empty() ? head : head + (head == "/" ? "" : "/") + below;
                // Each part passed the limit alone, but joined they can reach 3999 + 1 + 3999
                // characters.
                if (out.size() > kMaxDestinationLength) return tooLong(out, problem);
                return true;
            }
        }
    }
    std::string expanded;
    if (!expandVariables(text, lookup, expanded, problem)) return false;
    out = byUser && !expanded.empty() && expanded[0] == '/' ? expanded : hostDestination(expanded);
    return true;
}

}  // namespace jq
