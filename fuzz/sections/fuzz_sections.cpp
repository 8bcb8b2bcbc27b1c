// Fuzz target: arbitrary bytes as a block table and as a catalogue. The first two bytes give the
// number of blocks and of entries; the rest is the coded section, read through the archive stream
// from a scratch file. Each decoder must end with a result or an error; a table it accepts holds
// only parameters within the format's ranges, and a catalogue stays within its memory budget.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "archive/messages.h"
#include "archive/sections.h"
#include "scratch_file.h"
#include "standalone_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int blocks = 1 + data[0] % 16;
    const uint32_t entries = data[1] % 64 * 37u;
    std::ofstream(jq::scratchFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));

    jq::MessageCatalogue messages;
    jq::ArchiveStream stream(messages);
    if (stream.openStream(jq::scratchFile()) < 0 || stream.seek(0, 0) < 0) return 0;
    std::vector<jq::BlockEntry> table;
    if (jq::decodeBlockTable(stream, blocks, false, table) >= 0) {
        for (const jq::BlockEntry& b : table)
            if (b.fileCount < 0 || b.tableSize < 0 || b.tableSize > 16384 || b.bufferSize < 0 ||
                b.bufferSize > (1 << 24) || b.modelSize < 0 || b.modelSize > (1 << 28))
                __builtin_trap();
    }
    if (stream.seek(0, 0) < 0) return 0;
    std::vector<jq::FileEntry> catalogue;
    jq::decodeCatalogue(stream, entries, false, catalogue, uint64_t{64} << 20);
    stream.closeStream();
    return 0;
}

#ifdef JQ_STANDALONE_FUZZ
int main(int argc, char** argv) {
    return jq::runStandaloneFuzz(argc, argv, 300, true);
}
#endif
