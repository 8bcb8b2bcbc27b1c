// The walk over blocks and entries that extracts (or tests) an opened archive.
#pragma once

#include "archive/archive_reader.h"
#include "coder/error.h"
#include "extract/paths.h"
#include "extract/progress_sink.h"

namespace jq {

// Extracts every selected entry of the reader's catalogue with the reader's options. Blocks
// without a selected entry are not decoded; entries after the last selected one of a block
// are never decoded.
ErrorCode extractAll(ArchiveReader& reader, ProgressSink& progress,
                     const PathEnvironment& env = hostPathEnvironment());

}  // namespace jq
