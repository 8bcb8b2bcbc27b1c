// The commands of jqarc. Each command lives in its own source file and registers itself with
// a static JqarcCommand object, so adding a command means adding a file.
#pragma once

#include <string>
#include <vector>

namespace jq {

// Exit statuses.
inline constexpr int kExitOk = 0;
// jqarc a: the archive is written, but something was skipped or stored under another name.
inline constexpr int kExitWarning = 1;
inline constexpr int kExitError = 2;

struct JqarcCommand {
    const char* name;                                  // "l", "x", ...
    const char* summary;                               // one line for "jqarc --help"
    const char* help;                                  // "jqarc CMD --help": usage and options
    int (*run)(const std::vector<std::string>& args);  // args after the command name

    JqarcCommand(const char* name, const char* summary, const char* help,
                 int (*run)(const std::vector<std::string>&));
};

const std::vector<const JqarcCommand*>& jqarcCommands();

// Prints "jqarc: " and the text to standard error; returns kExitError.
int usageError(const std::string& text);

// Prints "jqarc: warning: " and the text to standard error.
void warning(const std::string& text);

}  // namespace jq
