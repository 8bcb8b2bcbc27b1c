// The options of the commands that read an archive (l, t, x, and d's own few).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/options.h"
#include "crypto/wipe.h"
#include "platform/files.h"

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

// Parses args into out, taking only the options named in allowed (" -x -p ", with spaces
// around each); false after a usage error was reported (status set).
bool parseArgs(const std::vector<std::string>& args, const std::string& allowed, ReadArgs& out,
               int& status);

}  // namespace jq
