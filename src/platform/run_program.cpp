#include "platform/run_program.h"

namespace jq {

namespace {

void appendQuoted(std::string& line, const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += word;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote stand for half as many; the quote itself is escaped.
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    // Before the closing quote, too.
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

std::string windowsCommandLine(const std::string& program,
                               const std::vector<std::string>& arguments) {
    std::string line;
    appendQuoted(line, program);
    for (const std::string& a : arguments) {
        line += ' ';
        appendQuoted(line, a);
    }
    return line;
}

}  // namespace jq
