/*
 * Turns the self-extractor's command line into its options. The program's own word is stepped over
 * first; what follows is split at blanks outside quotes, and the words are then gone through once.
 * A fault does not stop the pass: the first is kept for the error, and a repeated option takes its
 * last valid value. As a word may hold the password, the split words are wiped before the result
 * is returned.
 */
#include "shell/command_line.h"

#include <cctype>
#include <vector>

#include "crypto/wipe.h"
#include "platform/ui.h"

namespace jq {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The casts matter because toupper is undefined for negative values other than EOF, which a plain
// char can hold.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The words of the arguments; "/D=" and the rest of the line are one word.
std::vector<std::string> splitArguments(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i == line.size()) break;
        // Tested only where a word starts, before quotes are looked at. Blanks after the directory
        // are dropped, those inside it stay: "/D=C:\My App " becomes the one word "/D=C:\My App".
        if (startsWithIgnoringCase(line.substr(i), "/D=")) {
            std::string_view rest = line.substr(i + 3);
            while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
            // The length test keeps a lone quote from counting as both the opening and the closing
            // one.
            if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
                rest = rest.substr(1, rest.size() - 2);
            words.push_back("/D=" + std::string(rest));
            break;
        }
        std::string word;
        // A quote switches splitting off or on and is itself dropped, so -o"C:\My App" is one word
        // and "" an empty one. A quote left open takes the rest of the line.
        bool quoted = false;
        for (; i < line.size() && (quoted || !isBlank(line[i])); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else
                word += line[i];
        }
        words.push_back(std::move(word));
    }
    return words;
}

// The fault of an unknown option, quoted as an error may show it.
std::string unknownOption(std::string_view word) {
    constexpr size_t kMost = 60;
    std::string text = "unknown option '";
    text.append(printableText(word.substr(0, kMost)));
    text.append(word.size() > kMost ? "...'" : "'");
    return text;
}

}  // namespace

std::string_view argumentsOfCommandLine(std::string_view line) {
    // The program's word ends as firstWordOfCommandLine ends it; its closing quote goes with it.
    char endChar = ' ';
    // For "C:\My Dir\a.exe" -y with its quotes, the loop stops at the closing quote and the result
    // is " -y"; the blank in front is left for splitArguments to skip.
    size_t i = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (i > 0 && c == endChar) break;
        if (c == '"')
            endChar = '"';
        else if (c == ' ' && i == 0)
            break;
    }
    if (i < line.size() && line[i] == '"') ++i;
    return line.substr(i);
}

SfxCommandLine parseSfxCommandLine(std::string_view arguments) {
    SfxCommandLine c;
    std::vector<std::string> words = splitArguments(arguments);
    auto fault = [&c](std::string text) {
        if (c.error.empty()) c.error = std::move(text);
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        const bool another = i + 1 < words.size();
        // The length test keeps longer words that begin with /S, such as /Setup, from counting as
        // silent.
        if (w == "-y" || (w.size() == 2 && startsWithIgnoringCase(w, "/S"))) {
            c.silent = true;
        } else if (w == "-?" || w == "/?" || w == "-h" || w == "--help") {
            c.help = true;
        } else if (w == "-d") {
            if (another && !words[i + 1].empty())
                c.destination = words[i + 1];
            else
                fault("-d needs a directory");
            // The next word is used up even when it is empty, otherwise it would be taken for a
            // stray one.
            if (another) ++i;
        } else if (startsWithIgnoringCase(w, "/D=")) {
            if (w.size() > 3)
                c.destination = w.substr(3);
            else
                fault("/D= needs a directory");
        } else if (w.size() >= 2 && w[0] == '-' && w[1] == 'o') {
            if (w.size() > 2)
                c.destination = w.substr(2);
            else
                fault("-o needs its directory right after it, as in -oC:\\Setup");
        } else if (w == "-p") {
            if (another) {
                // Wiped first, because assigning the new password could leave bytes of the old one
                // in memory.
                if (c.password) secureWipe(c.password->data(), c.password->size());
                c.password = words[++i];
            } else {
                fault("-p needs a password");
            }
        } else if (w.size() > 2 && w[0] == '-' && w[1] == 'p') {
            // What follows may be the password: it is not shown.
            fault("the password goes after -p and a space (-p PASSWORD)");
        } else if (!w.empty() && (w[0] == '-' || w[0] == '/')) {
            fault(unknownOption(w));
        } else if (c.stray.empty()) {
            // Only the first stray word is kept. An empty one is noted as two quotes, since an
            // empty string here means there was none.
            c.stray = w.empty() ? "\"\"" : w;
        }
    }
    // Reached with or without a fault, as no branch above returns early. The result keeps its own
    // copy of the password.
    for (std::string& w : words) secureWipe(w.data(), w.size());
    return c;
}

// Kept in step with parseSfxCommandLine by hand: nothing ties the options tested there to the
// lines here.
const char kSfxOptionsText[] =
    "Options:\n"
    "-y or /S\tsilent: no window at all. The script's presets are kept, its text dialogs "
    "answered OK, an existing file is overwritten only if the script says \"define overwrite "
    "yes\"; an error ends the run with its code.\n"
    "-d DIR, -oDIR or /D=DIR\textract to DIR (/D= goes last and takes the rest of the line, "
    "spaces included).\n"
    "-p PASSWORD\tthe password of an encrypted archive.\n"
    "-? or /?\tthis list.\n"
    "%NAME% in DIR or in the script's destination is the environment variable NAME; %% is %.\n"
    "\n"
    "Exit status: 1 after Go or Cancel, 0 after a silent extraction, 2 for a bad command line, "
    "the value of the script's \"exit\", or the error's negative code.";

}  // namespace jq
