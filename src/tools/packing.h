// What jqarc a and jqarc u share: how files are read, sorted into blocks by kind and coded,
// and how a failure of the writer is reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format.h"
#include "platform/files.h"
#include "writer/archive_writer.h"
#include "writer/collect_files.h"

namespace jq {

// The coding choices of the command line.
struct PackOptions {
    int method = 1;
    int filter = kFilterNone;  // or kFilterAuto
    int audioMethod = -1;      // -1: WAV files go with the others
    // -mx: each block is coded in the codings that measured best on its kind of data, and the
    // smallest is kept.
    bool best = false;
    CollectOptions collect;
    unsigned threads = 0;       // blocks coded at once; 0: one per processor
    uint64_t memoryBudget = 0;  // for blocks coded ahead; 0: a quarter of the memory
    static constexpr int kFilterAuto = -1;

    // The writer's threads and memory budget as these options say.
    void applyTo(ArchiveWriter& writer) const;
};

// Takes args[i] (and its value, moving i on) when it is one of the coding options: -m0 to
// -m3, -mx, --audio, --audio-fixed, --filter F, -r, --codepage N, -j N, --memory MB. Returns 1 when
// taken, 0 when it is not a coding option, -1 after a usage error (status set).
int takePackOption(const std::vector<std::string>& args, size_t& i, PackOptions& options,
                   int& status);

// Reads n bytes from where f stands; false when it ends before or cannot be read.
bool readExactly(File& f, uint8_t* data, size_t n);

// Reads a whole file smaller than limit; why says what went wrong.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit,
                   std::string& why);

// The catalogue entry of a collected item: name, attributes and times (size and CRC are
// filled in when it is coded).
FileEntry entryOf(const CollectedItem& item);

// Adds the items to the writer in blocks: directories first in a block of their own, then the
// files by kind (with automatic filters: x86 executables, text with -m3, everything else, data
// that is compressed already), then WAV files in an audio block when an audio method is chosen.
// Returns the files' bytes.
uint64_t addInBlocks(ArchiveWriter& writer, const std::vector<CollectedItem>& items,
                     const PackOptions& options);

// With SOURCE_DATE_EPOCH set (seconds since 1970, the reproducible-builds convention), every
// time later than it becomes that time, so that an archive made again from the same files is
// the same whenever and wherever it is made. False, with why, when the variable is set but is
// no such number.
bool clampTimesToSourceDate(std::vector<CollectedItem>& items, std::string& why);

// Warns about times the format cannot hold; true when there were any.
bool warnTimesOutOfRange(const std::vector<CollectedItem>& items);

// Reports a writer failure: the system's own "ERROR %03x: ..." text for file errors, a plain
// explanation for contents the format cannot hold. Returns the exit status.
int reportWriteError(ErrorCode code, const std::string& text, const std::string& file);

// SIGINT, SIGTERM or SIGHUP while an archive is written: its temporary files go, one line says
// so, and the exit status is 128 + the signal's number.
void catchWriteInterruptions();

}  // namespace jq
