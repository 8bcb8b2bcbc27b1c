// Turns an existing archive into a self-extractor: the stub (the extractor program's image)
// followed by the archive.
//
// A single-volume archive moves unchanged behind the stub (its positions count from
// archiveStart, which becomes the stub's length; an old stub in front of it is dropped). In a
// set, the stub must lead the last volume, whose positions count from its file start: the
// bytes of the last volume that belong to a section begun in the volume before are moved to the
// end of that volume, the rest of the last volume follows the stub, and a new header block and
// block table with the shifted positions are written after it. A new script also means a new
// header block (and block table, which follows it directly).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coder/error.h"

namespace jq {

struct SfxOptions {
    std::vector<uint8_t> stub;
    std::optional<std::string> script;    // replaces the archive's script
    std::optional<std::string> password;  // for rewriting an encrypted archive's block table
    int codePage = 1252;                  // the password's code page
    bool overwrite = false;
};

struct SfxResult {
    std::vector<std::string> files;  // written, volume 0 first
    std::string why;                 // after a failure: the reason (or empty for -2/-5/-6)
    std::string file;                // after a failure: the file concerned
};

// True when stub is one of our self-extractor programs as built: it carries the mark that
// both stubs (src/shell) hold, and it ends where its image ends (an ELF or PE file with nothing
// behind its last section, so no self-extractor with an archive already behind it). why says
// what is wrong otherwise.
bool isSelfExtractorStub(const std::vector<uint8_t>& stub, std::string& why);

ErrorCode makeSelfExtractor(const std::string& archive, const std::string& out,
                            const SfxOptions& options, SfxResult& result);

}  // namespace jq
