// The options of jqsfx.exe, read from its command line: the spellings that deployment tools use
// to run a self-extractor without anyone at the screen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jq {

// What the command line asks for.
struct SfxCommandLine {
    bool silent = false;                     // -y or /S: no window at all
    bool help = false;                       // -? or /?
    std::optional<std::string> destination;  // -d DIR, -oDIR or /D=DIR (the last one given)
    std::optional<std::string> password;     // -p PASSWORD
    // What is wrong with the command line (the first fault), "" when nothing is. It never holds
    // the password.
    std::string error;
    // The first argument that is no option ("" when there is none). A run with dialogs passes
    // over it; a silent one refuses it.
    std::string stray;
};

// The exit status of a run that the command line ended: a fault in it, or the list of options.
inline constexpr int kUsageStatus = 2;
inline constexpr int kHelpStatus = 0;

// What follows the program's own word (firstWordOfCommandLine) on a command line.
std::string_view argumentsOfCommandLine(std::string_view line);

// Reads the arguments. They are separated by spaces and tabs; double quotes group what is
// between them and are dropped; a backslash is an ordinary character (so "C:\Program Files\"
// is read as written). "/D=" takes the rest of the line as it stands, spaces included, as
// installers pass it (last and unquoted); quotes around the whole of it are dropped. "/S",
// "/D=" and "/?" are read in any letter case.
SfxCommandLine parseSfxCommandLine(std::string_view arguments);

// The list of options, as the help box shows it.
extern const char kSfxOptionsText[];

}  // namespace jq
