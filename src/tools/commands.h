// The commands of jqarc. Each command lives in its own source file and registers itself with
// a static JqarcCommand object, so adding a command means adding a file.
#pragma once

#include <string>
#include <vector>

#include "tools/options.h"

namespace jq {

// Exit statuses.
inline constexpr int kExitOk = 0;
// jqarc a: the archive is written, but something was skipped or stored under another name.
inline constexpr int kExitWarning = 1;
inline constexpr int kExitError = 2;

struct JqarcCommand {
    using Run = int (*)(const std::vector<CommandArg>& args);
    const char* name;     // "l", "x", ...
    const char* summary;  // one line for "jqarc --help"
    const char* usage;    // "jqarc CMD --help" before the options: usage and description
    OptionTable options;  // the options the command takes
    const char* footer;   // "jqarc CMD --help" after the options ("" for nothing)
    Run run;              // the parsed arguments after the command name

    JqarcCommand(const char* name, const char* summary, const char* usage, OptionTable options,
                 const char* footer, Run run);

    // The whole "jqarc CMD --help".
    std::string help() const;
};

const std::vector<const JqarcCommand*>& jqarcCommands();

// Prints "jqarc: " and the text to standard error; returns kExitError.
int usageError(const std::string& text);

// Prints "jqarc: warning: " and the text to standard error.
void warning(const std::string& text);

}  // namespace jq
