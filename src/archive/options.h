// The choices of one extraction run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace jq {

struct ExtractOptions {
    // The destination directory as the user gave it; none until the run starts.
    std::optional<std::string> destination;
    bool overwriteAll = false;  // replace existing files without asking
    bool fullPaths = true;      // keep stored directories (false: file names only)
    uint8_t key[16] = {};       // derived from the password once one is entered
    bool keySet = false;

    // Stored absolute names are written at their absolute place only when this is set (the
    // self-extractor, which is the archive author's own program). Otherwise they land below
    // the destination like relative names.
    bool absolutePaths = false;
    // Windows code page of the stored names, for hosts whose file names are UTF-8.
    int codePage = 1252;
    // Decode and check every file, write nothing.
    bool testOnly = false;
    // Password given up front (console tools); none: ask when the archive needs one.
    std::optional<std::string> password;
};

}  // namespace jq
