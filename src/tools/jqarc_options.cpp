/*
 * Turns a command's argument list into a list of options and operands, guided by a table of option
 * rows, and formats that same table as help text. Parsing tries an exact spelling first, then a
 * value attached to the spelling, and otherwise reports a usage error with the closest known
 * spelling. A row's spellings are one space-separated string, split afresh by parsing, suggestion
 * and help alike. Help itself has no need of a table row: the parser tests for it directly, and a
 * separate constant row supplies its text and spellings elsewhere.
 */
#include <algorithm>
#include <string_view>

#include "crypto/wipe.h"
#include "tools/commands.h"
#include "tools/options.h"

namespace jq {

namespace {

// The spellings of a row, split at its spaces.
std::vector<std::string_view> spellingsOf(const OptionSpec& row) {
    // The views point into the row's own text, so they last only as long as that text does.
    // Spellings must be parted by exactly one space, since a second space in a row would yield an
    // empty spelling.
    std::vector<std::string_view> out;
    std::string_view s = row.spellings;
    while (!s.empty()) {
        const size_t space = s.find(' ');
        out.push_back(s.substr(0, space));
        s = space == std::string_view::npos ? std::string_view() : s.substr(space + 1);
    }
    return out;
}

// A row with a fixedValue gets its value from the spelling alone, so it takes nothing from the
// command line even when value is set.
bool takesValue(const OptionSpec& row) {
    return row.value != nullptr && row.fixedValue == nullptr;
}

// Edits (insertions, deletions, changes and swaps of neighbours) that turn a into b.
size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the cost of turning the first i letters of a into the first j letters of b. The
    // extra row and column stand for the empty prefix.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Neighbours swapped count as one edit: for "ab" and "ba", d[2][2] becomes d[0][0] + 1
            // = 1 instead of 2. The tests on i and j keep the index i - 2 or j - 2 from wrapping
            // round.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

constexpr OptionSpec kHelpRow{Opt::kHelp, "-h --help", nullptr, "show this help"};

}  // namespace

// The destructor body runs before the string member is destroyed, so its buffer is still there to
// overwrite.
CommandArg::~CommandArg() {
    secureWipe(value.data(), value.size());
}

bool isHelpSpelling(const std::string& arg) {
#ifdef _WIN32
    if (arg == "/?") return true;
#endif
    return arg == "-h" || arg == "--help";
}

std::string nearestOption(OptionTable table, const std::string& typed) {
    std::string_view name = typed;
    // Only the part before '=' is compared, so a long value does not add to the distance.
    if (const size_t eq = name.find('='); eq != std::string_view::npos) name = name.substr(0, eq);
    std::string best;
    size_t bestScore = 0;
    auto consider = [&](std::string_view spelling) {
        size_t score = editDistance(name, spelling);
        // "--abs" for "--absolute-paths": the start of a long spelling.
        if (name.size() >= 4 && spelling.substr(0, name.size()) == name) score = 1;
        // Within two edits, or three for a long spelling, and fewer than half of the letters
        // changed: further than that is another word ("-o" is not near "-x").
        const size_t most = spelling.size() >= 8 ? 3 : 2;
        const bool near = score <= most && score * 2 < std::max(name.size(), spelling.size());
        // The strict comparison means that on a tie the earlier row, and within it the earlier
        // spelling, wins.
        if (near && (best.empty() || score < bestScore)) {
            best = spelling;
            bestScore = score;
        }
    };
    for (const OptionSpec& row : table)
        for (std::string_view s : spellingsOf(row)) consider(s);
    for (std::string_view s : spellingsOf(kHelpRow)) consider(s);
    return best;
}

// Arguments are read left to right and the first help request or error ends the parse, leaving in
// out whatever was gathered before it. usageError has already been called when kError is returned.
ParseOutcome parseCommandLine(OptionTable table, const char* command,
                              const std::vector<std::string>& args, std::vector<CommandArg>& out) {
    out.clear();
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        CommandArg arg;
        // An empty argument and a lone "-" count as operands, as does everything after "--", even
        // "--help".
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            // "/?" does not begin with a dash, so it reaches this branch and has to be tested here
            // as well.
            if (!optionsEnded && isHelpSpelling(a)) return ParseOutcome::kHelp;
            arg.value = a;
            out.push_back(std::move(arg));
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (isHelpSpelling(a)) return ParseOutcome::kHelp;
        // The row and spelling a takes: the spelling itself first, then "--long=value", then a
        // one-letter spelling with its value attached.
        const OptionSpec* found = nullptr;
        std::string_view spelling;
        std::string attached;
        bool hasAttached = false;
        for (const OptionSpec& row : table) {
            for (std::string_view s : spellingsOf(row))
                if (a == s) found = &row, spelling = s;
            if (found) break;
        }
        // Rows that take no value are skipped, so one-letter flags cannot be bundled: with "-a"
        // and "-b" both plain flags, "-ab" is an unknown option. For a row that takes a value,
        // "-ofile" gives "-o" the value "file".
        for (size_t pass = 0; pass < 2 && !found; ++pass) {
            for (const OptionSpec& row : table) {
                if (!takesValue(row)) continue;
                for (std::string_view s : spellingsOf(row)) {
                    const bool longForm = s.size() > 2 && s[1] == '-';
                    if (pass == 0 && longForm && a.size() > s.size() + 1 &&
                        a.compare(0, s.size(), s) == 0 && a[s.size()] == '=') {
                        found = &row;
                        attached = a.substr(s.size() + 1);
                    } else if (pass == 1 && s.size() == 2 && a.size() > 2 &&
                               a.compare(0, 2, s) == 0) {
                        found = &row;
                        attached = a.substr(2);
                    }
                    if (found) {
                        spelling = s;
                        hasAttached = true;
                        break;
                    }
                }
                if (found) break;
            }
        }
        if (!found) {
            // "--flag=value" of an option that takes none.
            if (const size_t eq = a.find('='); eq != std::string::npos) {
                for (const OptionSpec& row : table)
                    for (std::string_view s : spellingsOf(row))
                        if (a.compare(0, eq, s) == 0 && s.size() == eq) {
                            usageError(std::string(s) + " takes no value (jqarc " + command +
                                       " --help)");
                            return ParseOutcome::kError;
                        }
            }
            const std::string near = nearestOption(table, a);
            usageError("unknown option '" + a + "'" +
                       (near.empty() ? "" : ": did you mean " + near + "?") + " (jqarc " + command +
                       " --help lists the options)");
            return ParseOutcome::kError;
        }
        arg.isOption = true;
        arg.id = found->id;
        arg.spelling = spelling;
        if (found->fixedValue) {
            arg.value = found->fixedValue;
            arg.hasValue = true;
        } else if (hasAttached) {
            arg.value = std::move(attached);
            arg.hasValue = true;
            secureWipe(attached.data(), attached.size());
        } else if (found->value) {
            if (i + 1 < args.size()) {
                // The next argument is consumed whatever it looks like, so "--help" or "--" right
                // after such an option becomes its value. Advancing i keeps it from being parsed
                // again.
                arg.value = args[++i];
                arg.hasValue = true;
            } else if (!found->valueMayBeMissing) {
                usageError(std::string(spelling) + " needs " + found->value + " (jqarc " + command +
                           " --help)");
                return ParseOutcome::kError;
            }
        }
        out.push_back(std::move(arg));
    }
    return ParseOutcome::kOk;
}

std::string optionsHelp(OptionTable table) {
    constexpr size_t kColumn = 20, kWidth = 79;
    std::string out;
    auto row = [&](const OptionSpec& r) {
        std::string tag = "  ";
        const std::vector<std::string_view> spellings = spellingsOf(r);
        for (size_t k = 0; k < spellings.size(); ++k) {
            if (k) tag += ", ";
            tag += spellings[k];
        }
        if (r.value && !r.fixedValue) tag = tag + " " + r.value;
        out += tag;
        size_t at = tag.size();
        // Text starts at column 20 with at least two spaces before it. "  -h, --help" is 12 wide
        // and gets 8 spaces, while a tag over 18 wide keeps a line to itself. This also keeps the
        // unsigned kColumn - at from wrapping round.
        if (at + 2 > kColumn) {
            out += '\n';
            at = 0;
        }
        out.append(kColumn - at, ' ');
        at = kColumn;
        std::string_view text = r.help;
        bool lineStart = true;
        while (!text.empty()) {
            const size_t space = text.find(' ');
            const std::string_view word = text.substr(0, space);
            text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
            // The 1 counts the space before the word: from column 70 a word of 8 ends at 79 and
            // fits, one of 9 wraps. The first word on a line is never wrapped, so an overlong word
            // runs past the width instead of leaving a blank line.
            if (!lineStart && at + 1 + word.size() > kWidth) {
                out += '\n';
                out.append(kColumn, ' ');
                at = kColumn;
                lineStart = true;
            }
            if (!lineStart) {
                out += ' ';
                ++at;
            }
            out += word;
            at += word.size();
            lineStart = false;
        }
        out += '\n';
    };
    for (const OptionSpec& r : table) row(r);
    row(kHelpRow);
    return out;
}

}  // namespace jq
