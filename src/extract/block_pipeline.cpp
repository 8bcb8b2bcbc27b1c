#include "extract/block_pipeline.h"

#include <algorithm>

#include "archive/square_decipher.h"
#include "extract/stage_factory.h"
#include "methods/context/context_model.h"

namespace jq {

namespace {

// What may wait for the block the walk is at, whatever the budget.
constexpr uint64_t kHeadWaiting = uint64_t{8} << 20;

// The walk waiting for the block a helper decodes is woken when this many events, or bytes,
// have come since it last was (or at the block's start and end, and at a failure), rather than
// for every piece of every file: on a set of small files, waking it for each took a tenth of
// the processors' time in switching between threads.
constexpr unsigned kWakeEvents = 64;
constexpr uint64_t kWakeBytes = uint64_t{1} << 20;

}  // namespace

void BlockPipeline::EventList::push(std::unique_ptr<Event> event) {
    Event* e = event.release();
    (last_ ? last_->next : first_) = e;
    last_ = e;
}

std::unique_ptr<BlockPipeline::Event> BlockPipeline::EventList::pop() {
    std::unique_ptr<Event> e(first_);
    first_ = e->next;
    if (!first_) last_ = nullptr;
    e->next = nullptr;
    return e;
}

void BlockPipeline::EventList::clear() {
    while (first_) pop();
}

// Hands what the helper's decoder writes on to the walk.
class BlockPipeline::EventFile final : public PassingFile {
  public:
    // keep: whether the bytes are wanted, or only how many there are (a test).
    EventFile(BlockPipeline& pipeline, Job& job, bool keep)
        : pipeline_(pipeline), job_(job), keep_(keep) {}

  private:
    bool pass(const uint8_t* data, size_t n) override {
        if (n == 0) return true;
        auto event = std::make_unique<Event>(Event::kBytes);
        if (keep_) event->bytes.assign(data, data + n);
        event->count = n;
        return pipeline_.push(job_, std::move(event));
    }

    BlockPipeline& pipeline_;
    Job& job_;
    bool keep_;
};

// The walk's decoder for a block a helper decodes: it gives back what the helper found, entry
// by entry, with the progress the walk reports.
class BlockPipeline::StandIn final : public BlockDecoder {
  public:
    StandIn(BlockPipeline& pipeline, Job& job) : pipeline_(pipeline), job_(job) {}

    ErrorCode start(ArchiveStream& stream, const ExtractOptions& options, const BlockEntry& block,
                    ProgressSink& progress) override {
        BlockDecoder::start(stream, options, block, progress);
        return result(pipeline_.pop(job_));
    }
    ErrorCode finish() override {
        if (finished_) return kOk;
        finished_ = true;
        return result(pipeline_.pop(job_));
    }
    ErrorCode skip(const FileEntry& entry) override {
        if (!passed_) passed_ = &entry;
        if (!entry.selected()) return kOk;
        // Decoded by the helper, not wanted now (an answer kept the old file).
        while (pipeline_.pop(job_)->kind == Event::kBytes) {
        }
        return kOk;
    }
    ErrorCode extract(const FileEntry& entry) override {
        // The progress of the entries passed over, as the decoder shows it while it decodes
        // them before this one. The walk passes over every entry between two it extracts, so
        // they are the catalogue's entries from the first passed one up to this one.
        const FileEntry* passedEnd = passed_ ? &entry : nullptr;
        uint64_t skipTotal = 0;
        for (const FileEntry* f = passed_; f != passedEnd; ++f) skipTotal += f->size;
        // It reports the count of bytes passed over at every multiple of kSkipReport.
        constexpr uint64_t kStep = SolidDecoder::kSkipReport;
        uint64_t counter = 0;
        for (const FileEntry* f = passed_; f != passedEnd; ++f) {
            progress_->beginItem(f->name, skipTotal);
            const uint64_t end = counter + f->size;
            for (counter = (counter + kStep - 1) / kStep * kStep; counter < end; counter += kStep)
                progress_->update(counter);
            counter = end;
        }
        passed_ = nullptr;
        progress_->beginItem(displayName, entry.size);
        uint64_t done = 0;
        for (;;) {
            std::unique_ptr<Event> event = pipeline_.pop(job_);
            if (event->kind != Event::kBytes) {
                // Every byte decoded: the decoder shows the entry complete, whatever its CRC.
                if (done == entry.size) progress_->update(entry.size);
                return result(std::move(event));
            }
            progress_->update(done);
            ErrorCode e = writeOutput(event->bytes.data(), event->bytes.size());
            if (e < 0) return e;
            done += event->count;
        }
    }

  private:
    ErrorCode result(std::unique_ptr<Event> event) {
        if (event->code < 0 && event->errorArguments) {
            MessageCatalogue& messages = pipeline_.reader_.messages();
            const ArgumentSlots& slots = *event->errorArguments;
            for (size_t i = 0; i < slots.size(); ++i)
                if (!slots[i].empty()) messages.setErrorArgument(static_cast<int>(i), slots[i]);
        }
        return event->code;
    }

    BlockPipeline& pipeline_;
    Job& job_;
    bool finished_ = false;
    const FileEntry* passed_ = nullptr;  // the first entry passed over since the last extracted
};

BlockPipeline::BlockPipeline(ArchiveReader& reader, unsigned threads, uint64_t budget)
    : reader_(reader), threads_(threads), budget_(budget), jobs_(reader.blocks().size()) {
    // One pass over the blocks and their entries: which blocks a helper decodes, and how far.
    const auto& catalogue = reader_.catalogue();
    const uint64_t limit = reader_.options().memoryBudget;
    size_t index = 0;
    Job* job = jobs_.data();
    for (const BlockEntry& block : reader_.blocks()) {
        job->block = block;
        job->first = index;
        job->end = index;
        const size_t end = std::min(catalogue.size(), index + static_cast<size_t>(block.fileCount));
        for (auto entry = catalogue.begin() + static_cast<ptrdiff_t>(index); index < end;
             ++index, ++entry)
            if (entry->selected()) job->end = index + 1;
        job->memory = blockMemory(block);
        // A block beyond the budget is refused by the walk before anything is decoded.
        job->decoded = job->end > job->first && block.type != kBlockDirectory &&
                       (limit == 0 || job->memory <= limit);
        if (job->decoded) ++decodedCount_;
        ++job;
    }
}

BlockPipeline::~BlockPipeline() {
    {
        Lock held(mutex_);
        stopping_ = true;
        changed_.notifyAll();
    }
    for (Thread& thread : helpers_) thread.join();
}

std::unique_ptr<DecoderSource> BlockPipeline::make(ArchiveReader& reader, unsigned threads,
                                                   uint64_t budget) {
    if (threads < 2) return nullptr;
    auto pipeline = std::make_unique<BlockPipeline>(reader, threads, budget);
    if (!pipeline->usable()) return nullptr;
    pipeline->start();
    return pipeline;
}

bool BlockPipeline::usable() const {
    if (decodedCount_ < 2) return false;
    const ArchiveTrailer& t = reader_.trailer();
    for (int v = 0; v < t.lastVolume; ++v)
        if (!pathExists(volumeFileName(reader_.stream().baseName(), v, t.lastVolume))) return false;
    return true;
}

void BlockPipeline::start() {
    // The tables every decoder shares are filled here, before the helpers could race for them.
    prepareContextTables();
    // No more helpers than blocks for them.
    std::vector<Thread>(std::min<size_t>(threads_, decodedCount_)).swap(helpers_);
    for (Thread& thread : helpers_) {
        if (!thread.start([this] { helper(); })) break;
        running_ = true;
    }
}

std::unique_ptr<BlockDecoder> BlockPipeline::decoderFor(size_t k) {
    Lock held(mutex_);
    // What the walk left of earlier blocks (it stopped early in one) is not wanted any more.
    for (size_t j = head_; j < k && j < jobs_.size(); ++j) {
        Job& passed = jobAt(j);
        inUse_ -= passed.waiting;
        passed.waiting = 0;
        passed.events.clear();
    }
    head_ = k;
    changed_.notifyAll();
    // Without a helper (none could start) the walk decodes everything itself.
    if (k >= jobs_.size() || !jobAt(k).decoded || !running_) return nullptr;
    return std::make_unique<StandIn>(*this, jobAt(k));
}

void BlockPipeline::helper() {
    MessageCatalogue messages;
    ArchiveStream stream(messages);
    bool open = false;
    for (;;) {
        Job* job;
        {
            Lock held(mutex_);
            for (;;) {
                if (stopping_) return;
                while (next_ < jobs_.size() && !jobAt(next_).decoded) ++next_;
                if (next_ == jobs_.size()) return;
                job = &jobAt(next_);
                if (next_ <= head_ || inUse_ + job->memory <= budget_) {
                    ++next_;
                    inUse_ += job->memory;
                    break;
                }
                changed_.wait(mutex_);
            }
        }
        if (!open) {
            const ArchiveTrailer& t = reader_.trailer();
            ErrorCode e = stream.openStream(reader_.stream().baseName());
            stream.setArchiveStart(t.archiveStart);
            stream.setLastVolume(t.lastVolume);
            if (reader_.options().keySet)
                stream.setDecipher(std::make_unique<SquareDecipher>(reader_.options().key));
            if (e < 0)
                report(*job, Event::kStarted, e, messages);
            else
                open = true;
        }
        if (open) decode(*job, stream, messages);
        Lock held(mutex_);
        inUse_ -= job->memory;
        changed_.notifyAll();
    }
}

void BlockPipeline::decode(Job& job, ArchiveStream& stream, MessageCatalogue& messages) {
    const ExtractOptions& options = reader_.options();
    BlockEntry block = job.block;
    std::unique_ptr<BlockDecoder> decoder = createDecoder(block);
    ProgressSink quiet;
    ErrorCode e = stream.seek(block.volume, block.position);
    if (e >= 0) e = decoder->start(stream, options, block, quiet);
    if (!report(job, Event::kStarted, e, messages) || e < 0) return;
    // Every chosen entry is decoded, whatever became of the one before: the walk decides what
    // it wants of each (an entry it keeps the old file for only passes by).
    const auto entries = reader_.catalogue().begin();
    for (auto entry = entries + static_cast<ptrdiff_t>(job.first),
              end = entries + static_cast<ptrdiff_t>(job.end);
         entry != end; ++entry) {
        if (!entry->selected()) {
            decoder->skip(*entry);
            continue;
        }
        decoder->output = std::make_unique<EventFile>(*this, job, !options.testOnly);
        e = decoder->extract(*entry);
        decoder->output.reset();
        if (!report(job, Event::kEntryDone, e, messages)) return;
    }
    e = decoder->finish();
    stream.alignToWord();
    report(job, Event::kFinished, e, messages);
}

bool BlockPipeline::report(Job& job, Event::Kind kind, ErrorCode e,
                           const MessageCatalogue& messages) {
    auto event = std::make_unique<Event>(kind, e);
    if (e < 0) event->errorArguments = std::make_unique<ArgumentSlots>(messages.errorArguments());
    return push(job, std::move(event));
}

bool BlockPipeline::push(Job& job, std::unique_ptr<Event> event) {
    Lock held(mutex_);
    const size_t k = indexOf(job);
    const uint64_t n = event->bytes.size();
    for (;;) {
        if (stopping_ || k < head_) return false;
        const bool fits = k == head_ ? job.waiting == 0 || job.waiting + n <= kHeadWaiting
                                     : inUse_ + n <= budget_;
        if (n == 0 || fits) break;
        // The walk may not have been woken for what waits already.
        changed_.notifyAll();
        changed_.wait(mutex_);
    }
    job.waiting += n;
    inUse_ += n;
    const bool wake = event->kind == Event::kStarted || event->kind == Event::kFinished ||
                      event->code < 0 || ++job.unsignalled >= kWakeEvents ||
                      (job.unsignalledBytes += n) >= kWakeBytes;
    job.events.push(std::move(event));
    if (wake && walkWaiting_) {
        job.unsignalled = 0;
        job.unsignalledBytes = 0;
        changed_.notifyAll();
    }
    return true;
}

std::unique_ptr<BlockPipeline::Event> BlockPipeline::pop(Job& job) {
    Lock held(mutex_);
    while (job.events.empty()) {
        if (stopping_) return std::make_unique<Event>(Event::kFinished, kErrReadFile);
        job.unsignalled = 0;
        job.unsignalledBytes = 0;
        walkWaiting_ = true;
        changed_.wait(mutex_);
        walkWaiting_ = false;
    }
    std::unique_ptr<Event> event = job.events.pop();
    job.waiting -= event->bytes.size();
    inUse_ -= event->bytes.size();
    changed_.notifyAll();
    return event;
}

}  // namespace jq
