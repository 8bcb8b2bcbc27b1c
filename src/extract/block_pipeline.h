// Blocks decoded on several threads at once, while the walk over the catalogue stays on the
// thread that calls it.
//
// Every block is an independent chain, so helper threads decode the blocks ahead of the walk,
// each through a stream of its own, in block order. What a helper decodes for an entry (its
// bytes, then its result) waits in memory until the walk reaches that entry; the walk then takes
// it through a stand-in decoder, asks its questions, writes its files and reports its errors
// exactly where and as the single-threaded walk would. A helper decodes exactly what the
// single-threaded walk would: from the block's first entry to its last chosen one, ending an
// entry (or the block) at the same errors.
//
// Memory: what waits for the walk, together with the decoders the helpers hold, stays within
// the budget; the block the walk is at may always go on (with at most a few megabytes waiting),
// so the walk never waits for a block that no helper may decode.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/block_decoder.h"
#include "extract/extractor.h"
#include "platform/threads.h"

namespace jq {

class BlockPipeline final : public DecoderSource {
  public:
    // For ExtractOptions::blockHelpers: a started pipeline, or none when it cannot work or is
    // not worth it for this archive.
    static std::unique_ptr<DecoderSource> make(ArchiveReader& reader, unsigned threads,
                                               uint64_t budget);

    // threads helpers for the reader's archive, whose catalogue selection is final.
    BlockPipeline(ArchiveReader& reader, unsigned threads, uint64_t budget);
    ~BlockPipeline() override;  // stops the helpers and waits for them
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // Whether the pipeline can work for this archive (every volume file is there, since a
    // helper cannot ask for one) and is worth it (two blocks or more to decode).
    static bool usable(const ArchiveReader& reader);

    // Starts the helpers.
    void start();
    // The decoder the walk uses for block k: a stand-in for the helper's when a helper decodes
    // it, none for a block the walk decodes itself (directories, nothing chosen).
    std::unique_ptr<BlockDecoder> decoderFor(size_t k) override;

  private:
    struct Event {
        enum Kind { kStarted, kBytes, kEntryDone, kFinished };
        explicit Event(Kind k, ErrorCode c = kOk) : kind(k), code(c) {}
        Kind kind;
        ErrorCode code;
        std::vector<uint8_t> bytes;    // what the decoder wrote (none when only testing)
        uint64_t count = 0;            // how many bytes it wrote
        ArgumentSlots errorArguments;  // with a failure: the helper's texts for the message
    };
    struct Job {
        bool decoded = false;  // by a helper
        bool taken = false;
        uint64_t memory = 0;  // the decoder's
        std::deque<Event> events;
        uint64_t waiting = 0;  // bytes in events
    };
    class StandIn;
    class EventFile;

    void helper();
    void decode(size_t k, ArchiveStream& stream, MessageCatalogue& messages);
    // Adds an event of block k; false once the pipeline stops.
    bool push(size_t k, Event event);
    // The next event of block k, waiting for it.
    Event pop(size_t k);

    ArchiveReader& reader_;
    unsigned threads_;
    uint64_t budget_;
    std::vector<Job> jobs_;
    std::vector<size_t> firstEntry_;
    Mutex mutex_;
    Condition changed_;
    size_t head_ = 0;     // the block the walk is at
    size_t next_ = 0;     // the next block a helper may take
    uint64_t inUse_ = 0;  // decoders held and bytes waiting
    bool stopping_ = false;
    std::vector<std::unique_ptr<Thread>> helpers_;
};

}  // namespace jq
