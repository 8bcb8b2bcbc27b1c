// Decoders of the three coded sections: header block, block table and catalogue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_stream.h"
#include "archive/format.h"
#include "coder/error.h"

namespace jq {

// Reads the header block at the stream's position and aligns the stream to the next word.
// A script length of kMaxScriptLength or more is refused as damage before anything is
// allocated for it (and described in *damage when given).
ErrorCode decodeHeaderBlock(ArchiveStream& stream, HeaderBlock& header,
                            std::string* damage = nullptr);

// Decodes blockCount entries of the block table (which follows the header block directly). A
// parameter outside its range is refused as damage as soon as it is decoded (and described in
// *damage when given).
ErrorCode decodeBlockTable(ArchiveStream& stream, int blockCount, bool encrypted,
                           std::vector<BlockEntry>& blocks, std::string* damage = nullptr);

// Decodes entryCount catalogue entries. Every entry gets flags 6 (in the catalogue, selected).
// With a memory budget (bytes, 0: none), a catalogue whose entries and names would take more is
// refused with kErrOutOfMemory before they are allocated (and described in *refusal).
ErrorCode decodeCatalogue(ArchiveStream& stream, uint32_t entryCount, bool encrypted,
                          std::vector<FileEntry>& entries, uint64_t memoryBudget = 0,
                          std::string* refusal = nullptr);

// What the entries of a catalogue take: the records, and the names too long to be kept inside
// them.
uint64_t catalogueMemory(uint64_t entryCount, uint64_t longNameBytes);

}  // namespace jq
