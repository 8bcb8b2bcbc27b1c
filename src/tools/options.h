// The options of jqarc's commands: one table per command (spellings, value, help text), from
// which the command line is parsed and the options part of the command's --help is written.
//
// Spellings: every spelling of a table row is taken as it stands ("-y", "--no-paths"); the value
// of an option that takes one follows as the next argument ("-j 2"), attached to a one-letter
// spelling ("-j2", "-oDIR", "-pPASSWORD"), or after '=' to a long one ("--memory=512"). "-h" and
// "--help" (and "/?" on Windows) ask for the help of any command; "--" ends the options.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace jq {

// Every option of every command; a command's table says which it takes.
enum class Opt {
    kHelp,
    kOutput,         // -o DIR
    kStdout,         // -so
    kPassword,       // -p PASSWORD
    kYes,            // -y
    kExclude,        // -x NAME
    kVerbose,        // -v
    kJson,           // --json
    kNoPaths,        // --no-paths
    kAbsolutePaths,  // --absolute-paths
    kCodePage,       // --codepage CP
    kMemory,         // --memory MB
    kThreads,        // -j N
    kMethod,         // -m0 ... -m3 (the row's fixed value is the digit)
    kBest,           // -mx
    kAudio,          // --audio
    kAudioFixed,     // --audio-fixed
    kFilter,         // --filter F
    kBlockSize,      // --block-size S
    kRecurse,        // -r
    kVolumeSize,     // --volume-size S
    kSfx,            // --sfx STUB
    kScript,         // --script FILE
    kUpdate,         // --update
    kDirectory,      // -C DIR
    kIcon,           // --icon FILE
    kVersionInfo,    // --version-info KEY=VALUE (repeatable)
    kAdmin,          // --admin
    kStrict,         // --strict
};

struct OptionSpec {
    Opt id;
    const char* spellings;             // separated by spaces, the usual one first: "-p --password"
    const char* value;                 // the value's name in the help ("DIR"); nullptr for none
    const char* help;                  // one paragraph, wrapped when the help is printed
    const char* fixedValue = nullptr;  // the value a spelling stands for (-m2: "2")
    bool valueMayBeMissing = false;    // as the last argument, taken without its value
};

using OptionTable = std::span<const OptionSpec>;

// One argument of a command line: an option of the table with its value, or a word.
struct CommandArg {
    bool isOption = false;
    Opt id = Opt::kHelp;
    std::string spelling;  // as typed, without an attached value
    std::string value;     // the option's value or the word
    bool hasValue = false;

    CommandArg() = default;
    CommandArg(const CommandArg&) = default;
    CommandArg(CommandArg&&) = default;
    CommandArg& operator=(const CommandArg&) = default;
    CommandArg& operator=(CommandArg&&) = default;
    ~CommandArg();  // the value may be a password: it is wiped
};

enum class ParseOutcome { kOk, kHelp, kError };

// Splits args by the table into options and words, in their order. kError after a usage error
// was printed (an unknown option names the nearest known one; command is the command's name
// for the message); kHelp when help was asked for.
ParseOutcome parseCommandLine(OptionTable table, const char* command,
                              const std::vector<std::string>& args, std::vector<CommandArg>& out);

// The spelling of the table nearest to what was typed, or "" when none is near.
std::string nearestOption(OptionTable table, const std::string& typed);

// The option lines of a command's --help: each row's spellings and value, then its help
// wrapped at 79 columns.
std::string optionsHelp(OptionTable table);

// Spellings of the help options every command takes.
bool isHelpSpelling(const std::string& arg);

}  // namespace jq
