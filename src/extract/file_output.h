// Writing one catalogue entry to disk, and the stored day and time numbers.
#pragma once

#include "archive/format.h"
#include "archive/messages.h"
#include "archive/options.h"
#include "coder/error.h"
#include "extract/block_decoder.h"
#include "extract/paths.h"
#include "platform/files.h"

namespace jq {

// A day number counts days from 1 January 1980 with the format's own month table, in which
// May has 30 days; 2100 is not a leap year.
struct Date {
    int year, month, day;
};
Date decodeDay(unsigned dayNumber);
// A time of day in 2-second units: hour * 1800 + minute * 30 + second / 2.
struct TimeOfDay {
    int hour, minute, second;
};
TimeOfDay decodeTime(unsigned time);
CalendarTime decodeDayAndTime(unsigned dayNumber, unsigned time);

// Free bytes of the file system that is to hold the host path: that of its nearest ancestor
// that exists.
std::optional<uint64_t> freeSpaceFor(std::string path);

// What became of one entry.
enum class EntryOutcome {
    kWritten,         // extracted (a directory: made)
    kChecked,         // tested: decoded, CRC right
    kKept,            // something was there and the user kept it; nothing written
    kDamaged,         // the data is damaged: tested, or written as decoded where nothing was
    kDamagedOldKept,  // the data is damaged; the file that was there stays as it was
    kFailed,          // another error ended it
    kPassedOver,      // a directory while writing to standard output: nothing to write
};

// Decides the entry's output path, asks before replacing a file (unless overwriteAll; an
// existing folder is merged without a question), creates missing directories and the output
// file, lets the decoder fill it, then sets the stored times and attributes (and, on POSIX, the
// execute bits of a file that starts like a program). An entry the user declines is passed to the
// decoder's skip. With the options' testOnly the entry is only decoded and checked; with
// toStandardOutput its bytes go to standard output and nothing on disk is looked at. outcome, when
// given, receives what became of the entry.
ErrorCode writeFile(BlockDecoder& decoder, const FileEntry& entry, const ExtractOptions& options,
                    MessageCatalogue& messages, const PathEnvironment& env,
                    EntryOutcome* outcome = nullptr);

}  // namespace jq
