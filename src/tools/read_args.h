// The options of the commands that read an archive (l, t, x, and d's own few).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/options.h"
#include "crypto/wipe.h"
#include "platform/files.h"
#include "tools/options.h"

namespace jq {

struct ReadArgs {
    std::string archive;
    std::string destination;
    bool haveDestination = false;
    bool verbose = false;
    bool assumeYes = false;
    bool noPaths = false;
    bool absolutePaths = false;
    bool json = false;              // l --json
    bool toStandardOutput = false;  // x -so
    int codePage = 1252;
    uint64_t memoryBudget = ExtractOptions::defaultMemoryBudget(physicalMemory());
    unsigned threads = 0;  // 0: one per processor
    bool havePassword = false;
    std::string password;
    std::vector<std::string> names;     // patterns of the entries to work on; all when empty
    std::vector<std::string> excluded;  // patterns of entries left out (-x)

    ~ReadArgs() { secureWipe(password.data(), password.size()); }
};

// Takes the parsed arguments into out (the first word is the archive, the others names); false
// after a usage error was reported (status set).
bool parseArgs(const std::vector<CommandArg>& args, ReadArgs& out, int& status);

// Rows the reading commands share.
inline constexpr OptionSpec kExcludeRow{Opt::kExclude, "-x", "NAME",
                                        "leave out the entries NAME chooses (may be repeated)"};
inline constexpr OptionSpec kReadPasswordRow{
    Opt::kPassword, "-p --password", "PASSWORD",
    "password of an encrypted archive (its characters are taken in the code page, as the "
    "self-extractors take them)"};
inline constexpr OptionSpec kReadCodePageRow{
    Opt::kCodePage, "--codepage", "CP",
    "Windows code page of the stored names and the password (default 1252)"};

}  // namespace jq
