#include "extract/block_pipeline.h"

#include <algorithm>

#include "archive/square_decipher.h"
#include "extract/stage_factory.h"
#include "methods/context/context_model.h"

namespace jq {

namespace {

// What may wait for the block the walk is at, whatever the budget.
constexpr uint64_t kHeadWaiting = uint64_t{8} << 20;

}  // namespace

// Hands what the helper's decoder writes on to the walk.
class BlockPipeline::EventFile final : public PassingFile {
  public:
    // keep: whether the bytes are wanted, or only how many there are (a test).
    EventFile(BlockPipeline& pipeline, size_t block, bool keep)
        : pipeline_(pipeline), block_(block), keep_(keep) {}

  private:
    bool pass(const uint8_t* data, size_t n) override {
        if (n == 0) return true;
        Event event(Event::kBytes);
        if (keep_) event.bytes.assign(data, data + n);
        event.count = n;
        return pipeline_.push(block_, std::move(event));
    }

    BlockPipeline& pipeline_;
    size_t block_;
    bool keep_;
};

// The walk's decoder for a block a helper decodes: it gives back what the helper found, entry
// by entry, with the progress the walk reports.
class BlockPipeline::StandIn final : public BlockDecoder {
  public:
    StandIn(BlockPipeline& pipeline, size_t block) : pipeline_(pipeline), block_(block) {}

    ErrorCode start(ArchiveStream& stream, const ExtractOptions& options, const BlockEntry& block,
                    ProgressSink& progress) override {
        BlockDecoder::start(stream, options, block, progress);
        return result(pipeline_.pop(block_));
    }
    ErrorCode finish() override {
        if (finished_) return kOk;
        finished_ = true;
        return result(pipeline_.pop(block_));
    }
    ErrorCode skip(const FileEntry& entry) override {
        passed_.push_back(&entry);
        if (!entry.selected()) return kOk;
        // Decoded by the helper, not wanted now (an answer kept the old file).
        for (;;) {
            Event event = pipeline_.pop(block_);
            if (event.kind != Event::kBytes) return kOk;
        }
    }
    ErrorCode extract(const FileEntry& entry) override {
        // The progress of the entries passed over, as the decoder shows it while it decodes
        // them before this one.
        uint64_t skipTotal = 0;
        for (const FileEntry* f : passed_) skipTotal += f->size;
        uint64_t counter = 0;
        for (const FileEntry* f : passed_) {
            progress_->beginItem(f->name, skipTotal);
            for (uint64_t left = f->size; left > 0;) {
                if (counter % SolidDecoder::kSkipReport == 0) progress_->update(counter);
                uint64_t n = SolidDecoder::kSkipReport - counter % SolidDecoder::kSkipReport;
                if (n > left) n = left;
                counter += n;
                left -= n;
            }
        }
        passed_.clear();
        progress_->beginItem(displayName, entry.size);
        uint64_t done = 0;
        for (;;) {
            Event event = pipeline_.pop(block_);
            if (event.kind != Event::kBytes) {
                // Every byte decoded: the decoder shows the entry complete, whatever its CRC.
                if (done == entry.size) progress_->update(entry.size);
                return result(std::move(event));
            }
            progress_->update(done);
            ErrorCode e = writeOutput(event.bytes.data(), event.bytes.size());
            if (e < 0) return e;
            done += event.count;
        }
    }

  private:
    ErrorCode result(Event event) {
        if (event.code < 0) {
            MessageCatalogue& messages = pipeline_.reader_.messages();
            for (size_t i = 0; i < event.errorArguments.size(); ++i)
                if (!event.errorArguments[i].empty())
                    messages.setErrorArgument(static_cast<int>(i), event.errorArguments[i]);
        }
        return event.code;
    }

    BlockPipeline& pipeline_;
    size_t block_;
    bool finished_ = false;
    std::vector<const FileEntry*> passed_;
};

BlockPipeline::BlockPipeline(ArchiveReader& reader, unsigned threads, uint64_t budget)
    : reader_(reader), threads_(threads), budget_(budget) {
    const auto& blocks = reader_.blocks();
    const auto& catalogue = reader_.catalogue();
    jobs_.resize(blocks.size());
    firstEntry_.resize(blocks.size());
    size_t index = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
        firstEntry_[k] = index;
        const size_t end =
            std::min(catalogue.size(), index + static_cast<size_t>(blocks[k].fileCount));
        bool chosen = false;
        for (size_t i = index; i < end; ++i) chosen = chosen || catalogue[i].selected();
        index = end;
        BlockEntry block = blocks[k];
        const uint64_t memory = blockMemory(block);
        // A block beyond the budget is refused by the walk before anything is decoded.
        jobs_[k].decoded =
            chosen && block.type != kBlockDirectory &&
            (reader_.options().memoryBudget == 0 || memory <= reader_.options().memoryBudget);
        jobs_[k].memory = memory;
    }
}

BlockPipeline::~BlockPipeline() {
    {
        Lock held(mutex_);
        stopping_ = true;
        changed_.notifyAll();
    }
    helpers_.clear();
}

std::unique_ptr<DecoderSource> BlockPipeline::make(ArchiveReader& reader, unsigned threads,
                                                   uint64_t budget) {
    if (threads < 2 || !usable(reader)) return nullptr;
    auto pipeline = std::make_unique<BlockPipeline>(reader, threads, budget);
    pipeline->start();
    return pipeline;
}

bool BlockPipeline::usable(const ArchiveReader& reader) {
    const ArchiveTrailer& t = reader.trailer();
    for (int v = 0; v < t.lastVolume; ++v)
        if (!pathExists(volumeFileName(const_cast<ArchiveReader&>(reader).stream().baseName(), v,
                                       t.lastVolume)))
            return false;
    const auto& catalogue = reader.catalogue();
    size_t index = 0, decoded = 0;
    for (const BlockEntry& block : reader.blocks()) {
        const size_t end = std::min(catalogue.size(), index + static_cast<size_t>(block.fileCount));
        bool chosen = false;
        for (size_t i = index; i < end; ++i) chosen = chosen || catalogue[i].selected();
        index = end;
        if (chosen && block.type != kBlockDirectory) ++decoded;
    }
    return decoded >= 2;
}

void BlockPipeline::start() {
    // The tables every decoder shares are filled here, before the helpers could race for them.
    prepareContextTables();
    for (unsigned t = 0; t < threads_; ++t) {
        helpers_.push_back(std::make_unique<Thread>());
        if (!helpers_.back()->start([this] { helper(); })) {
            helpers_.pop_back();
            break;
        }
    }
}

std::unique_ptr<BlockDecoder> BlockPipeline::decoderFor(size_t k) {
    Lock held(mutex_);
    // What the walk left of earlier blocks (it stopped early in one) is not wanted any more.
    for (size_t j = head_; j < k && j < jobs_.size(); ++j) {
        inUse_ -= jobs_[j].waiting;
        jobs_[j].waiting = 0;
        jobs_[j].events.clear();
    }
    head_ = k;
    changed_.notifyAll();
    // Without a helper (none could start) the walk decodes everything itself.
    if (k >= jobs_.size() || !jobs_[k].decoded || helpers_.empty()) return nullptr;
    return std::make_unique<StandIn>(*this, k);
}

void BlockPipeline::helper() {
    MessageCatalogue messages;
    ArchiveStream stream(messages);
    bool open = false;
    for (;;) {
        size_t k;
        {
            Lock held(mutex_);
            for (;;) {
                if (stopping_) return;
                while (next_ < jobs_.size() && !jobs_[next_].decoded) ++next_;
                if (next_ == jobs_.size()) return;
                Job& job = jobs_[next_];
                if (next_ <= head_ || inUse_ + job.memory <= budget_) {
                    k = next_++;
                    job.taken = true;
                    inUse_ += job.memory;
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
            if (e < 0) {
                Event event(Event::kStarted, e);
                event.errorArguments = messages.errorArguments();
                push(k, std::move(event));
            } else {
                open = true;
            }
        }
        if (open) decode(k, stream, messages);
        Lock held(mutex_);
        inUse_ -= jobs_[k].memory;
        changed_.notifyAll();
    }
}

void BlockPipeline::decode(size_t k, ArchiveStream& stream, MessageCatalogue& messages) {
    const ExtractOptions& options = reader_.options();
    const auto& catalogue = reader_.catalogue();
    BlockEntry block = reader_.blocks()[k];
    std::unique_ptr<BlockDecoder> decoder = createDecoder(block);
    ProgressSink quiet;
    const size_t first = firstEntry_[k];
    const size_t end = std::min(catalogue.size(), first + static_cast<size_t>(block.fileCount));
    size_t last = first;
    for (size_t i = first; i < end; ++i)
        if (catalogue[i].selected()) last = i;
    auto report = [&](Event::Kind kind, ErrorCode e) {
        Event event(kind, e);
        if (e < 0) event.errorArguments = messages.errorArguments();
        return push(k, std::move(event));
    };

    ErrorCode e = stream.seek(block.volume, block.position);
    if (e >= 0) e = decoder->start(stream, options, block, quiet);
    if (!report(Event::kStarted, e) || e < 0) return;
    // Every chosen entry is decoded, whatever became of the one before: the walk decides what
    // it wants of each (an entry it keeps the old file for only passes by).
    for (size_t i = first; i <= last; ++i) {
        const FileEntry& entry = catalogue[i];
        if (!entry.selected()) {
            decoder->skip(entry);
            continue;
        }
        decoder->output = std::make_unique<EventFile>(*this, k, !options.testOnly);
        e = decoder->extract(entry);
        decoder->output.reset();
        if (!report(Event::kEntryDone, e)) return;
    }
    e = decoder->finish();
    stream.alignToWord();
    report(Event::kFinished, e);
}

bool BlockPipeline::push(size_t k, Event event) {
    Lock held(mutex_);
    Job& job = jobs_[k];
    const uint64_t n = event.bytes.size();
    for (;;) {
        if (stopping_ || k < head_) return false;
        const bool fits = k == head_ ? job.waiting == 0 || job.waiting + n <= kHeadWaiting
                                     : inUse_ + n <= budget_;
        if (n == 0 || fits) break;
        changed_.wait(mutex_);
    }
    job.waiting += n;
    inUse_ += n;
    job.events.push_back(std::move(event));
    changed_.notifyAll();
    return true;
}

BlockPipeline::Event BlockPipeline::pop(size_t k) {
    Lock held(mutex_);
    Job& job = jobs_[k];
    while (job.events.empty()) {
        if (stopping_) return Event(Event::kFinished, kErrReadFile);
        changed_.wait(mutex_);
    }
    Event event = std::move(job.events.front());
    job.events.pop_front();
    job.waiting -= event.bytes.size();
    inUse_ -= event.bytes.size();
    changed_.notifyAll();
    return event;
}

}  // namespace jq
