// The choices of one extraction run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace jq {

class ArchiveReader;
class DecoderSource;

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
    // The most memory one block's decoder or the catalogue may take, in bytes; 0: no limit. An
    // archive that asks for more is refused before anything is allocated for it.
    uint64_t memoryBudget = 0;
    // The budget when the user names none: half of the machine's memory.
    static uint64_t defaultMemoryBudget(uint64_t physicalMemory) { return physicalMemory / 2; }
    // Blocks decoded at the same time (1: one after the other), by the helpers that
    // blockHelpers makes (none: the walk decodes every block itself; a program that never
    // decodes ahead leaves it unset and takes in none of that code). What the user sees (the
    // order of files, questions, messages and errors) is the same whatever the number.
    unsigned threads = 1;
    std::unique_ptr<DecoderSource> (*blockHelpers)(ArchiveReader& reader, unsigned threads,
                                                   uint64_t budget) = nullptr;
    // Password given up front (console tools); none: ask when the archive needs one.
    std::optional<std::string> password;

    // An archiver's ways, which jqarc takes and the self-extractors do not:
    // every file is written under a temporary name beside its place and moved there once it is
    // complete, so an existing file is only ever replaced by a complete one whose CRC matched;
    bool replaceWhenComplete = false;
    // directories get their stored times once everything in them is written;
    bool directoryTimes = false;
    // damaged data ends its entry, not the run: the next entries are still decoded and checked.
    bool keepGoing = false;
    // a volume file that is missing ends only the entries that need it (with keepGoing): the
    // rest of its block is passed over, and the walk goes on with the next block.
    bool passMissingVolumes = false;
    // every chosen file's bytes go to standard output, one after another, instead of into a
    // file; directories are passed over and nothing on disk is touched.
    bool toStandardOutput = false;
};

}  // namespace jq
