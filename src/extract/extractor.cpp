#include "extract/extractor.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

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

// Before anything is written: the selected files must fit, together, in the free space of
// the file systems they go to (those of the folders they are written below; a file that
// replaces one counts only what it adds). Each file is checked again as it is written.
ErrorCode checkFreeSpace(ArchiveReader& reader, const PathEnvironment& env) {
    const ExtractOptions& options = reader.options();
    if (options.testOnly || options.toStandardOutput) return kOk;
    std::map<std::string, uint64_t> need;  // by the folder written below
    for (const FileEntry& f : reader.catalogue()) {
        if (!f.selected() || f.isDirectory() || f.size == 0) continue;
        const OutputNames names =
            makeOutputNames(codePageToHost(f.name, options.codePage), options, env);
        uint64_t adds = f.size;
        FileInfo there;
        if (getFileInfo(toHostPath(names.fullPath), there) && !there.isDirectory)
            adds = f.size > there.size ? f.size - there.size : 0;
        uint64_t& total = need[names.root];
        total = adds > UINT64_MAX - total ? UINT64_MAX : total + adds;
    }
    for (const auto& [root, bytes] : need) {
        const std::string hostRoot = toHostPath(root);
        const std::optional<uint64_t> room = freeSpaceFor(hostRoot);
        if (!room || bytes <= *room) continue;
        reader.messages().setErrorArgument(0, hostRoot);
        reader.messages().setErrorReason("the files to extract need " + std::to_string(bytes) +
                                         " bytes, and its file system has " +
                                         std::to_string(*room) + " free; nothing was written");
        return kErrWriteFile;
    }
    return kOk;
}

}  // namespace

namespace {

// Damage in the archive's data, which ends only its entry when the walk keeps going.
bool isDamage(ErrorCode e) {
    return e == kErrCrc || e == kErrReadFile;
}

// A directory made by the walk, whose stored times are set once everything in it is written.
struct MadeDirectory {
    std::string root, below;
    CalendarTime accessed, modified;
};

// Deepest first, so that setting a directory's times comes after every change inside it.
void setDirectoryTimes(const std::vector<MadeDirectory>& made) {
    std::vector<std::pair<size_t, size_t>> order;  // (depth, index)
    for (size_t i = 0; i < made.size(); ++i) {
        const std::string& p = made[i].below;
        order.emplace_back(static_cast<size_t>(std::count(p.begin(), p.end(), '\\')), i);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (const auto& [depth, i] : order)
        setTimesBelow(toHostPath(made[i].root), hostBelow(made[i].below), made[i].accessed,
                      made[i].modified);
}

}  // namespace

ErrorCode extractAll(ArchiveReader& reader, ProgressSink& progress, const PathEnvironment& env,
                     ExtractObserver* observer) {
    auto& catalogue = reader.catalogue();
    const ExtractOptions& options = reader.options();
    uint64_t grandTotal = 0;
    for (const auto& f : catalogue)
        if (f.selected()) grandTotal += f.size;
    progress.setGrandTotal(grandTotal);
    if (ErrorCode e = checkFreeSpace(reader, env); e < 0) return e;

    std::vector<MadeDirectory> made;
    struct DirectoryTimes {
        std::vector<MadeDirectory>& made;
        ~DirectoryTimes() { setDirectoryTimes(made); }
    } directoryTimes{made};

    // Helpers decode the blocks ahead; the walk below stays as it is, with stand-ins for their
    // decoders.
    std::unique_ptr<DecoderSource> helpers;
    if (options.threads > 1 && options.blockHelpers) {
        const uint64_t budget = options.memoryBudget != 0
                                    ? options.memoryBudget
                                    : ExtractOptions::defaultMemoryBudget(physicalMemory());
        helpers = options.blockHelpers(reader, options.threads, budget);
    }

    ArchiveStream& stream = reader.stream();
    // What ends only the entry (or the rest of its block), not the walk.
    auto passable = [&](ErrorCode e) {
        return options.keepGoing &&
               (isDamage(e) || (options.passMissingVolumes && e == kErrOpenFile &&
                                !stream.missingVolume().empty()));
    };
    size_t index = 0;
    for (BlockEntry& block : reader.blocks()) {
        std::unique_ptr<BlockDecoder> decoder;
        if (helpers)
            decoder = helpers->decoderFor(static_cast<size_t>(&block - reader.blocks().data()));
        if (!decoder) decoder = createDecoder(block);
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
                    if (e >= 0) e = decoder->start(stream, options, block, progress);
                    if (e < 0 && passable(e)) {
                        // None of the block's entries can be had.
                        for (; index < end; ++index)
                            if (catalogue[index].selected() && observer)
                                observer->entryDone(catalogue[index], "", EntryOutcome::kFailed, e);
                        break;
                    }
                    if (e < 0) return e;
                    for (size_t k = first; k < index; ++k) decoder->skip(catalogue[k]);
                    started = true;
                }
                EntryOutcome outcome;
                ErrorCode e = writeFile(*decoder, entry, options, reader.messages(), env, &outcome);
                if (observer) observer->entryDone(entry, decoder->displayName, outcome, e);
                if (e < 0 && !passable(e)) return e;
                if (e < 0 && !isDamage(e)) {
                    // A missing volume: the rest of the block cannot be had either.
                    for (++index; index < end; ++index)
                        if (catalogue[index].selected() && observer)
                            observer->entryDone(catalogue[index], "", EntryOutcome::kFailed, e);
                    started = false;
                    break;
                }
                if (e >= 0 && options.directoryTimes && entry.isDirectory() &&
                    outcome == EntryOutcome::kWritten && !options.testOnly && options.fullPaths)
                    made.push_back({decoder->root, decoder->below,
                                    decodeDayAndTime(entry.accessedDay, entry.accessedTime),
                                    decodeDayAndTime(entry.modifiedDay, entry.modifiedTime)});
            } else if (started) {
                decoder->skip(entry);
            }
        }
        index = first + static_cast<size_t>(block.fileCount);
        if (started) {
            ErrorCode e = decoder->finish();
            // After damage in the block its end may not be found; the entries said so already.
            if (e < 0 && !passable(e)) return e;
            stream.alignToWord();
        }
    }
    return kOk;
}

}  // namespace jq
