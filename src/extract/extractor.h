// The walk over blocks and entries that extracts (or tests) an opened archive.
#pragma once

#include "archive/archive_reader.h"
#include "coder/error.h"
#include "extract/block_decoder.h"
#include "extract/file_output.h"
#include "extract/paths.h"
#include "extract/progress_sink.h"

namespace jq {

// Hears what became of each selected entry, as the walk goes.
class ExtractObserver {
  public:
    virtual ~ExtractObserver() = default;
    // shownName: the name the entry was shown by ("" when its block could not be started);
    // error: the entry's ErrorCode, 0 when none.
    virtual void entryDone(const FileEntry& entry, const std::string& shownName,
                           EntryOutcome outcome, ErrorCode error) = 0;
};

// Where the walk takes a block's decoder from when another thread decodes that block ahead.
class DecoderSource {
  public:
    virtual ~DecoderSource() = default;
    // The decoder for block k, called as the walk comes to it; none: the walk makes its own.
    virtual std::unique_ptr<BlockDecoder> decoderFor(size_t k) = 0;
};

// Extracts every selected entry of the reader's catalogue with the reader's options. Blocks
// without a selected entry are not decoded; entries after the last selected one of a block
// are never decoded. The first error ends the walk, unless the options' keepGoing lets damaged
// data (a CRC error, an unreadable stretch of the archive) end only its entry.
ErrorCode extractAll(ArchiveReader& reader, ProgressSink& progress,
                     const PathEnvironment& env = hostPathEnvironment(),
                     ExtractObserver* observer = nullptr);

}  // namespace jq
