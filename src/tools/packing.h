// What jqarc a and jqarc u share: how files are read, sorted into blocks by kind and coded,
// and how a failure of the writer is reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format.h"
#include "platform/files.h"
#include "tools/options.h"
#include "writer/archive_writer.h"
#include "writer/collect_files.h"

namespace jq {

// The coding choices of the command line.
struct PackOptions {
    // The default, method 2: of the codings that decode at 20 MB/s or more on one processor,
    // the one that measured smallest on an application folder (bench/appfolder).
    int method = 2;
    int filter = kFilterNone;  // or kFilterAuto
    int audioMethod = -1;      // -1: WAV files go with the others
    // -mx: each block is coded in the codings that measured best on its kind of data, and the
    // smallest is kept.
    bool best = false;
    // --block-size: the files of each kind cut into even blocks of at most this many bytes; 0:
    // as BlockSizing says, from the whole input.
    uint64_t blockSize = 0;
    CollectOptions collect;
    unsigned threads = 0;       // blocks coded at once; 0: one per processor
    uint64_t memoryBudget = 0;  // for blocks coded ahead; 0: a quarter of the memory
    static constexpr int kFilterAuto = -1;

    // The writer's threads and memory budget as these options say.
    void applyTo(ArchiveWriter& writer) const;
};

// Takes arg when it is one of the coding options: -m0 to -m3, -mx, --audio, --audio-fixed,
// --filter F, --block-size S, -r, --codepage N, -j N, --memory MB. Returns 1 when taken, 0 when it
// is not a coding option, -1 after a usage error (status set).
int takePackOption(const CommandArg& arg, PackOptions& options, int& status);

// The table rows of the coding options (what they say of "the files" fits jqarc a and u).
inline constexpr OptionSpec kMethodRows[] = {
    {Opt::kMethod, "-m0", nullptr, "store the files (method 0)", "0"},
    {Opt::kMethod, "-m1", nullptr,
     "compress with LZ method 1 (the fastest to write and to read, a few percent larger)", "1"},
    {Opt::kMethod, "-m2", nullptr, "compress with LZ method 2 (the default)", "2"},
    {Opt::kMethod, "-m3", nullptr, "the context-model method 3 (strongest, slowest)", "3"},
    {Opt::kBest, "-mx", nullptr,
     "the smallest archive: files sorted by kind (x86 code, text, WAV, compressed data, the "
     "rest), each block coded in the codings that measure best on its kind and kept in the "
     "smallest; slow (two or three codings a block), and decoding may take up to 256 MiB a "
     "block. The codings of the block being written run on -j threads beyond --memory"},
    {Opt::kAudio, "--audio", nullptr, "WAV files in an audio block (linear prediction)"},
    {Opt::kAudioFixed, "--audio-fixed", nullptr,
     "WAV files in an audio block (fixed predictors, faster)"},
    {Opt::kFilter, "--filter", "F",
     "filter the files before compressing: exe (x86 code), delta:N (records of N bytes, N "
     "from 1 to 9), text (capitals, punctuation and, with -m3, wrapped lines of plain text), "
     "or auto (32-bit x86 programs and libraries get the exe filter in a block of their own, "
     "x86-64 ones in another with -m3 and -mx, only ELF ones with -m1 and -m2; with -m3 plain "
     "text gets the text filter in another; compressed data is stored, but its identical copies "
     "go to a method-1 block where each costs almost nothing)"},
    {Opt::kBlockSize, "--block-size", "S",
     "cut the files of each kind into even solid blocks of at most S bytes (k, m, g suffixes; "
     "1m or more; one file larger than S is a block of its own). By default a block holds about an "
     "eighth of all the files, from 16 to 32 MiB, so that extraction "
     "shares the blocks among processors. Larger blocks code a little smaller but each is decoded "
     "by one processor (47 MB of DLLs with -m3 --filter auto: one block 1.1% smaller than "
     "three); smaller ones extract sooner on several processors and cost more (text and x86 "
     "code with -mx and 8m: 3.4% larger, extracted on 2 processors in 0.55 of the time on one "
     "instead of 0.83). The archive is the same on every machine"},
};
inline constexpr OptionSpec kRecurseRow{Opt::kRecurse, "-r", nullptr,
                                        "match patterns in subdirectories too"};
inline constexpr OptionSpec kDirectoryRow{
    Opt::kDirectory, "-C", "DIR",
    "take the FILES after it from DIR, as if jqarc had changed to DIR first (as tar does; may "
    "be given again for the FILES after it); the names stored are the same as from within "
    "DIR, so 'jqarc a x.jq -C /home/me work/app' stores work/app"};
inline constexpr OptionSpec kThreadsRow{
    Opt::kThreads, "-j", "N",
    "code N blocks at the same time (default: one per processor); the archive is the same "
    "whatever N is"};
inline constexpr OptionSpec kPackMemoryRow{
    Opt::kMemory, "--memory", "MB",
    "what blocks coded ahead may hold in memory while they wait for their turn (default: a "
    "quarter of the machine's memory)"};
inline constexpr OptionSpec kPackCodePageRow{
    Opt::kCodePage, "--codepage", "N",
    "code page of the stored names and the password (default 1252)"};

// "123", "64k", "700m", "2g" (binary units).
bool parseSize(const std::string& text, uint64_t& size);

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
