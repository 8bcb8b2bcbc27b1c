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
//
// The Windows self-extractor carries this code too, so it keeps to few template instances (one
// list of events per block, arrays made once) to stay small.
#pragma once

#include <cstdint>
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

    // Up to threads helpers for the reader's archive, whose catalogue selection is final.
    BlockPipeline(ArchiveReader& reader, unsigned threads, uint64_t budget);
    ~BlockPipeline() override;  // stops the helpers and waits for them
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // Whether the pipeline can work for this archive (every volume file is there, since a
    // helper cannot ask for one) and is worth it (two blocks or more to decode).
    bool usable() const;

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
        std::vector<uint8_t> bytes;  // what the decoder wrote (none when only testing)
        uint64_t count = 0;          // how many bytes it wrote
        // With a failure: the helper's texts for the message.
        std::unique_ptr<ArgumentSlots> errorArguments;
        Event* next = nullptr;  // the next event of the same block
    };
    // A block's events in the order the helper made them.
    class EventList {
      public:
        EventList() = default;
        ~EventList() { clear(); }
        EventList(const EventList&) = delete;
        EventList& operator=(const EventList&) = delete;
        bool empty() const { return first_ == nullptr; }
        void push(std::unique_ptr<Event> event);
        std::unique_ptr<Event> pop();  // the first event; the list is not empty
        void clear();

      private:
        Event* first_ = nullptr;
        Event* last_ = nullptr;
    };
    struct Job {
        BlockEntry block;
        size_t first = 0;      // the block's first catalogue entry
        size_t end = 0;        // just after its last chosen entry (first: none chosen)
        bool decoded = false;  // by a helper
        uint64_t memory = 0;   // the decoder's
        EventList events;
        uint64_t waiting = 0;  // bytes in events
        // Events and bytes added since the walk was last woken for them.
        unsigned unsignalled = 0;
        uint64_t unsignalledBytes = 0;
    };
    class StandIn;
    class EventFile;

    void helper();
    void decode(Job& job, ArchiveStream& stream, MessageCatalogue& messages);
    // Adds an event of the job; false once the pipeline stops or the walk has passed the block.
    bool push(Job& job, std::unique_ptr<Event> event);
    // Adds the job's event of kind with the result e (and the helper's texts for a failure).
    bool report(Job& job, Event::Kind kind, ErrorCode e, const MessageCatalogue& messages);
    // The next event of the job, waiting for it.
    std::unique_ptr<Event> pop(Job& job);
    // Job k, below jobs_.size() as every caller has checked (the Windows self-extractor would
    // otherwise carry the library's bounds message for this vector).
    Job& jobAt(size_t k) { return jobs_.data()[k]; }
    size_t indexOf(const Job& job) const { return static_cast<size_t>(&job - jobs_.data()); }

    ArchiveReader& reader_;
    unsigned threads_;
    uint64_t budget_;
    std::vector<Job> jobs_;
    size_t decodedCount_ = 0;  // jobs a helper decodes
    Mutex mutex_;
    Condition changed_;
    size_t head_ = 0;     // the block the walk is at
    size_t next_ = 0;     // the next block a helper may take
    uint64_t inUse_ = 0;  // decoders held and bytes waiting
    bool stopping_ = false;
    bool walkWaiting_ = false;  // for the next event of the block it is at
    std::vector<Thread> helpers_;
    bool running_ = false;  // some helper started
};

}  // namespace jq
