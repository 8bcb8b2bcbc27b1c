// The encoders of the archive's own sections, exact mirrors of their decoders: the header block
// (flags, key check value, script text), the block table and the catalogue. Each writes one
// section into a SectionSink and leaves it aligned to the next word (and, for enciphered
// stretches, to the end of the last 16-byte block).
#pragma once

#include <cstdint>
#include <vector>

#include "archive/format.h"
#include "coder/error.h"
#include "writer/encoder_factory.h"
#include "writer/section_sink.h"

namespace jq {

// Raw flags (little-endian), the key check value when flags bit 0 is set, and when bit 1 is set
// the script length (little-endian) and the script text coded with LZ method 1 (256 / 1 MiB).
ErrorCode encodeHeaderBlock(SectionSink& sink, const HeaderBlock& header);

// The block table, column by column through one EscapeModel (256, 2000, 200, 8000), with the
// parameters and file counts as uniform choices. key: the archive key when it is encrypted.
ErrorCode encodeBlockTable(SectionSink& sink, const std::vector<BlockEntry>& blocks,
                           const uint8_t* key);

// The catalogue: name lengths through an EscapeModel (4096, 2000, 200, 8000), names, sizes,
// days and times through one LZ method-1 stream (256 / 2,048,000), attributes through the
// restarted EscapeModel, CRCs as uniform choices.
ErrorCode encodeCatalogue(SectionSink& sink, const std::vector<FileEntry>& entries,
                          const uint8_t* key);

// Checks what the block table can code for one block; "" when it can, otherwise the reason.
const char* blockEntryProblem(const BlockEntry& block);

// The longest stored name the catalogue takes (paths are held in 4000 characters with the
// terminating zero).
inline constexpr size_t kMaxStoredNameLength = 3999;

}  // namespace jq
