#include "extract/extractor.h"

#include "extract/block_decoder.h"
#include "extract/file_output.h"

namespace jq {

namespace {

// A block whose decoder would take more than the memory budget is refused before it starts.
ErrorCode checkMemory(ArchiveReader& reader, const BlockEntry& block, ptrdiff_t index) {
    const uint64_t budget = reader.options().memoryBudget;
    const uint64_t need = blockMemory(block);
    if (budget == 0 || need <= budget) return kOk;
    reader.messages().remark("block " + std::to_string(index) + " needs " +
                             std::to_string(need >> 20) + " MB, more than the memory budget of " +
                             std::to_string(budget >> 20) + " MB");
    return kErrOutOfMemory;
}

}  // namespace

ErrorCode extractAll(ArchiveReader& reader, ProgressSink& progress, const PathEnvironment& env) {
    auto& catalogue = reader.catalogue();
    uint64_t grandTotal = 0;
    for (const auto& f : catalogue)
        if (f.selected()) grandTotal += f.size;
    progress.setGrandTotal(grandTotal);

    ArchiveStream& stream = reader.stream();
    size_t index = 0;
    for (BlockEntry& block : reader.blocks()) {
        std::unique_ptr<BlockDecoder> decoder = createDecoder(block);
        const size_t first = index;
        // The opening check keeps the file counts within the catalogue; stay safe regardless.
        const size_t end = std::min(catalogue.size(), first + static_cast<size_t>(block.fileCount));
        bool started = false;
        for (; index < end; ++index) {
            FileEntry& entry = catalogue[index];
            if (entry.selected()) {
                if (!started) {
                    ErrorCode e = checkMemory(reader, block, &block - reader.blocks().data());
                    if (e < 0) return e;
                    e = stream.seek(block.volume, block.position);
                    if (e < 0) return e;
                    e = decoder->start(stream, reader.options(), block, progress);
                    if (e < 0) return e;
                    for (size_t k = first; k < index; ++k) decoder->skip(catalogue[k]);
                    started = true;
                }
                ErrorCode e = writeFile(*decoder, entry, reader.options(), reader.messages(), env);
                if (e < 0) return e;
            } else if (started) {
                decoder->skip(entry);
            }
        }
        index = first + static_cast<size_t>(block.fileCount);
        if (started) {
            ErrorCode e = decoder->finish();
            if (e < 0) return e;
            stream.alignToWord();
        }
    }
    return kOk;
}

}  // namespace jq
