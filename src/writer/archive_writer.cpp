#include "writer/archive_writer.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "coder/price.h"
#include "crypto/key.h"
#include "crypto/wipe.h"
#include "extract/stage_factory.h"
#include "methods/context/context_model.h"
#include "platform/threads.h"
#include "writer/archive_output.h"
#include "writer/block_encoder.h"
#include "writer/section_encoders.h"
#include "writer/section_sink.h"

namespace jq {

namespace {

constexpr int kMonthDays[12] = {31, 28, 31, 30, 30, 30, 31, 31, 30, 31, 30, 31};

bool longYear(int year) {
    return year % 4 == 0 && year != 2100;
}

constexpr uint32_t kMaxEntries = (1u << 24) - 1;  // 24-bit count in the trailer
constexpr size_t kMaxBlocks = 0xFFFF;             // 16-bit count in the trailer
constexpr int kMaxBlockVolume = 255;              // 8-bit volume in the block table
constexpr uint64_t kMaxPosition = (1ull << 48) - 1;
constexpr size_t kChunk = 1 << 16;

}  // namespace

uint16_t storedDay(int year, int month, int day) {
    if (year < 1980) return 0;
    uint32_t d = 0;
    for (int y = 1980; y < year && d <= 0xFFFF; ++y) d += longYear(y) ? 366 : 365;
    for (int m = 1; m < month && m <= 12; ++m) d += kMonthDays[m - 1] + (m == 2 && longYear(year));
    d += static_cast<uint32_t>(day > 0 ? day - 1 : 0);
    return static_cast<uint16_t>(d > 0xFFFF ? 0xFFFF : d);
}

uint16_t storedTime(int hour, int minute, int second) {
    return static_cast<uint16_t>(hour * 1800 + minute * 30 + second / 2);
}

void setStoredTimes(FileEntry& e, const CalendarTime& created, const CalendarTime& modified,
                    const CalendarTime& accessed) {
    auto set = [](const CalendarTime& t, uint16_t& day, uint16_t& time) {
        day = storedDay(t.year, t.month, t.day);
        time = t.year < 1980 ? 0 : storedTime(t.hour, t.minute, t.second);
    };
    set(created, e.createdDay, e.createdTime);
    set(modified, e.modifiedDay, e.modifiedTime);
    set(accessed, e.accessedDay, e.accessedTime);
}

bool ArchiveWriter::setPassword(std::string_view hostText, int codePage) {
    std::string bytes;
    if (!passwordToCodePage(hostText, codePage, bytes)) return false;
    // The password field holds 99 characters; the dialogs take no more.
    const size_t length = bytes.size() < kMaxPasswordLength ? bytes.size() : kMaxPasswordLength;
    uint8_t key[16];
    deriveKey(reinterpret_cast<const uint8_t*>(bytes.data()), length, key);
    setKey(key);
    secureWipe(key, sizeof key);
    secureWipe(bytes.data(), bytes.size());
    return true;
}

ArchiveWriter::Block& ArchiveWriter::currentBlock() {
    if (pending_.empty()) beginBlock(BlockOptions());
    return pending_.back();
}

namespace {

BlockEntry entryOf(const BlockOptions& o) {
    BlockEntry e;
    e.type = o.type;
    e.method = o.method;
    e.filter = o.filter;
    e.present = o.present >= 0 ? o.present : (o.method != 0 ? 1 : 0) | (o.filter != 0 ? 2 : 0);
    // Parameters exist only for the methods that code them.
    if (o.method == 1 || o.method == 2) e.tableSize = o.tableSize;
    if (o.method > 0) e.bufferSize = o.bufferSize;
    if (o.method == 3) e.modelSize = o.modelSize;
    return e;
}

// The block's place and file count with the coding of another entry.
BlockEntry withCoding(const BlockEntry& block, const BlockEntry& coding) {
    BlockEntry e = coding;
    e.volume = block.volume;
    e.position = block.position;
    e.fileCount = block.fileCount;
    return e;
}

}  // namespace

void ArchiveWriter::beginBlock(const BlockOptions& o, const std::vector<BlockOptions>& others) {
    Block b;
    b.entry = entryOf(o);
    for (const BlockOptions& other : others) b.alternatives.push_back(entryOf(other));
    pending_.push_back(std::move(b));
}

void ArchiveWriter::addFile(const FileEntry& entry, std::vector<uint8_t> bytes) {
    currentBlock().items.push_back(Item{entry, std::move(bytes), std::nullopt, {}});
}

void ArchiveWriter::addFileFromPath(const FileEntry& entry, const std::string& path) {
    currentBlock().items.push_back(Item{entry, {}, path, {}});
}

void ArchiveWriter::addFileFromProducer(const FileEntry& entry, Producer produce) {
    currentBlock().items.push_back(Item{entry, {}, std::nullopt, std::move(produce)});
}

void ArchiveWriter::addCodedBlock(const BlockEntry& entry, std::vector<FileEntry> entries,
                                  CodedBytes copy) {
    Block b;
    b.entry = entry;
    for (FileEntry& e : entries) b.items.push_back(Item{std::move(e), {}, std::nullopt, {}});
    b.copy = std::move(copy);
    pending_.push_back(std::move(b));
}

ErrorCode ArchiveWriter::writeCodedBlock(Block& b, ArchiveOutput& out, BlockEntry& be) {
    ErrorCode e = b.copy([&](const uint8_t* data, size_t n) { out.write(data, n); });
    if (e < 0) return fail(e, "", errorFile_);
    for (Item& item : b.items) {
        FileEntry fe = std::move(item.entry);
        fe.flags = kEntryInCatalogue | kEntrySelected;
        entries_.push_back(std::move(fe));
    }
    if (out.error() < 0) return fail(out.error(), "", out.errorFile());
    blocks_.push_back(be);
    return kOk;
}

void ArchiveWriter::addDirectory(const FileEntry& entry) {
    Item item{entry, {}, std::nullopt, {}};
    item.entry.attributes |= kAttrDirectory;
    currentBlock().items.push_back(std::move(item));
}

void ArchiveWriter::setKey(const uint8_t key[16]) {
    encrypted_ = true;
    for (int i = 0; i < 16; ++i) key_[i] = key[i];
}

void ArchiveWriter::setVersion(int stage, int major, int minor, int build) {
    trailer_.versionStage = static_cast<uint8_t>(stage & 3);
    trailer_.majorVersion = static_cast<uint8_t>(major & 0x3F);
    trailer_.minorVersion = static_cast<uint8_t>(minor);
    trailer_.build = static_cast<uint8_t>(build);
}

ErrorCode ArchiveWriter::fail(ErrorCode code, std::string text, std::string file) {
    errorText_ = std::move(text);
    errorFile_ = std::move(file);
    return code;
}

// Codes the files of block b into sink (started at the block's place, or apart in memory).
// Only the thread that writes the archive (onMain) calls the progress function; every thread
// counts its bytes into bytesDone.
ArchiveWriter::Coded ArchiveWriter::codeBlock(Block& b, const BlockEntry& be, SectionSink& sink,
                                              const uint8_t* key, bool onMain, uint64_t shares) {
    Coded result;
    uint64_t read = 0, counted = 0;
    auto count = [&](uint64_t n) {
        read += n;
        bytesDone_ += read / shares - counted;
        counted = read / shares;
    };
    auto failed = [&](ErrorCode code, std::string text, std::string file = "") {
        result.error = code;
        result.text = std::move(text);
        result.file = std::move(file);
        return std::move(result);
    };
    auto report = [&](const std::string& name) {
        if (onMain && progress_) progress_(name, bytesDone_.load());
    };
    const char* why = "";
    std::unique_ptr<BlockEncoder> enc = createBlockEncoder(be, why);
    const bool coded = enc->hasData() && !b.items.empty();
    ErrorCode e = coded ? enc->start(sink, be, key) : kOk;
    std::vector<uint8_t> chunk;
    for (size_t i = 0; i < b.items.size() && e == kOk; ++i) {
        if (abort_.load()) return failed(kErrWriterInput, "stopped");
        Item& item = b.items[i];
        FileEntry fe = item.entry;
        fe.flags = kEntryInCatalogue | kEntrySelected;
        std::unique_ptr<File> in;
        if (item.produce) {
            // fe.size is the size the producer promises.
        } else if (item.path) {
            in = openFileForReading(*item.path);
            if (!in) return failed(kErrOpenFile, "", *item.path);
            fe.size = in->size();
        } else {
            fe.size = item.bytes.size();
        }
        if (!(fe.attributes & kAttrDirectory)) report(fe.name);
        e = enc->beginFile(fe);
        if (e == kOk && in) {
            // Exactly the length announced: a file that changes meanwhile is an error.
            chunk.resize(kChunk);
            for (uint64_t left = fe.size; left > 0 && e == kOk;) {
                if (abort_.load()) return failed(kErrWriterInput, "stopped");
                size_t got = 0;
                size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
                if (!in->read(chunk.data(), want, got) || got == 0)
                    return failed(kErrReadFile, "", *item.path);
                e = enc->write(chunk.data(), got);
                left -= got;
                count(got);
                report(fe.name);
            }
        } else if (e == kOk && item.produce) {
            uint64_t got = 0;
            e = item.produce([&](const uint8_t* data, size_t n) {
                got += n;
                if (got > fe.size) return kErrWriterInput;
                count(n);
                report(fe.name);
                return enc->write(data, n);
            });
            if (e < 0) return failed(e, e == kErrWriterInput ? "" : enc->why(), fe.name);
            if (got != fe.size) return failed(kErrWriterInput, "a file's size changed", fe.name);
        } else if (e == kOk && !item.bytes.empty()) {
            e = enc->write(item.bytes.data(), item.bytes.size());
            count(item.bytes.size());
        }
        if (e == kOk) e = enc->endFile(fe);
        result.entries.push_back(std::move(fe));
    }
    if (e == kOk && coded) e = enc->finish();
    if (e < 0) return failed(e, enc->why());
    return result;
}

// The blocks in archive order. The thread that calls write() writes the archive: it codes the
// next block straight into the archive, or copies the bytes that another thread coded for it
// ahead into memory. Up to threads_ - 1 helpers code later blocks ahead, as long as what waits
// in memory stays within the budget; a block's bytes do not depend on where or by whom it was
// coded, so the archive is the same whatever the number of threads. A block with alternative
// codings is a job per coding, all coded apart (by any thread, the writing one included); once
// all are done the smallest is written. Blocks copied from another archive, and those whose
// files are produced while writing, stay with the writing thread (their source is read in
// archive order).
ErrorCode ArchiveWriter::writeBlocks(ArchiveOutput& out, SectionSink& sink, const uint8_t* key) {
    enum class State { kFree, kTaken, kDone };
    struct Job {
        size_t block = 0;
        BlockEntry entry;  // the coding, with the block's file count
        State state = State::kFree;
        bool ahead = false;  // may be coded apart
        uint64_t need = 0;   // memory it holds while coded apart
        VectorSink image;
        Coded coded;
    };
    std::vector<Job> jobs;
    std::vector<size_t> firstJob;  // the jobs of block k: firstJob[k] to firstJob[k + 1]
    for (size_t k = 0; k < pending_.size(); ++k) {
        Block& b = pending_[k];
        bool ahead = !b.copy && !b.items.empty();
        uint64_t input = 0;
        for (const Item& item : b.items) {
            if (item.produce) ahead = false;
            if (item.path) {
                FileInfo info;
                if (getFileInfo(*item.path, info)) input += info.size;
            } else {
                input += item.bytes.size();
            }
        }
        BlockEntry be = b.entry;
        be.fileCount = static_cast<int>(b.items.size());
        const char* why = "";
        std::unique_ptr<BlockEncoder> enc = createBlockEncoder(be, why);
        ahead = ahead && enc && enc->hasData();
        // Produced bytes come once, and a block with nothing to code has nothing to compare:
        // such a block keeps its first coding.
        if (!ahead) b.alternatives.clear();
        firstJob.push_back(jobs.size());
        for (size_t c = 0; c <= b.alternatives.size(); ++c) {
            Job job;
            job.block = k;
            job.entry = c == 0 ? be : withCoding(be, b.alternatives[c - 1]);
            job.ahead = ahead;
            // The coded bytes stay near the input's size (stored data grows a little); the
            // coder takes about what the decoder takes.
            job.need = input + input / 32 + (1u << 16) + blockMemory(job.entry);
            jobs.push_back(std::move(job));
        }
    }
    firstJob.push_back(jobs.size());
    auto compared = [&](size_t k) { return firstJob[k + 1] - firstJob[k] > 1; };

    Mutex mutex;
    Condition changed;
    size_t head = 0;        // the next block to write
    uint64_t inMemory = 0;  // what the jobs coded apart hold
    abort_ = false;
    bytesDone_ = 0;

    // The first free job that may be coded apart, if it fits the budget (called with the mutex
    // held): a coding of the head block when it has several, otherwise a later block's. The
    // head's codings are always taken, since nothing leaves memory before the head is written.
    // The first job a thread other than the head's writer may code apart.
    auto firstApart = [&]() { return compared(head) ? firstJob[head] : firstJob[head + 1]; };
    auto claim = [&]() -> size_t {
        for (size_t j = firstApart(); j < jobs.size(); ++j) {
            Job& job = jobs[j];
            if (job.state != State::kFree || !job.ahead) continue;
            if (job.block != head && inMemory + job.need > memoryBudget_ && inMemory > 0)
                return jobs.size();
            job.state = State::kTaken;
            inMemory += job.need;
            return j;
        }
        return jobs.size();
    };
    auto codeAhead = [&](size_t j, bool onMain) {
        Job& job = jobs[j];
        Block& b = pending_[job.block];
        SectionSink apart(job.image);
        apart.begin();
        Coded coded = codeBlock(b, job.entry, apart, key, onMain, 1 + b.alternatives.size());
        Lock held(mutex);
        job.coded = std::move(coded);
        job.state = State::kDone;
        changed.notifyAll();
    };
    auto anyFreeAhead = [&]() {
        for (size_t j = firstApart(); j < jobs.size(); ++j)
            if (jobs[j].state == State::kFree && jobs[j].ahead) return true;
        return false;
    };

    const unsigned helpers = threads_ > 1 ? threads_ - 1 : 0;
    if (helpers > 0) {
        // The tables the coders share are filled here, before any helper could race for them.
        prepareContextTables();
        (void)log2Fixed(1);
    }
    std::vector<std::unique_ptr<Thread>> threads;
    for (unsigned t = 0; t < helpers; ++t) {
        threads.push_back(std::make_unique<Thread>());
        threads.back()->start([&] {
            for (;;) {
                size_t j;
                {
                    Lock held(mutex);
                    for (;;) {
                        if (abort_.load() || head >= pending_.size() || !anyFreeAhead()) return;
                        j = claim();
                        if (j < jobs.size()) break;
                        changed.wait(mutex);
                    }
                }
                codeAhead(j, false);
            }
        });
    }
    // Every way out stops the helpers and waits for them.
    struct Stop {
        std::atomic<bool>& abort;
        Mutex& mutex;
        Condition& changed;
        std::vector<std::unique_ptr<Thread>>& threads;
        ~Stop() {
            {
                Lock held(mutex);
                abort = true;
                changed.notifyAll();
            }
            threads.clear();
        }
    } stop{abort_, mutex, changed, threads};

    while (head < pending_.size()) {
        Block& b = pending_[head];
        const size_t first = firstJob[head], last = firstJob[head + 1];
        // The head's state: free (the writing thread codes it straight into the archive), taken
        // (a thread codes it, or one of its codings), or done (every coding).
        mutex.lock();
        State state = State::kDone;
        size_t other = jobs.size();
        if (!compared(head)) {
            state = jobs[first].state;
            if (state == State::kFree) jobs[first].state = State::kTaken;
        } else {
            for (size_t j = first; j < last; ++j)
                if (jobs[j].state != State::kDone) state = State::kTaken;
        }
        if (state == State::kTaken) {
            other = claim();
            if (other == jobs.size()) changed.wait(mutex, 200);
        }
        mutex.unlock();
        if (state == State::kTaken) {
            if (other < jobs.size())
                codeAhead(other, true);
            else if (progress_ && !b.items.empty())
                progress_(b.items.back().entry.name, bytesDone_.load());
            continue;
        }

        StreamPosition pos = sink.begin();
        if (pos.volume > kMaxBlockVolume)
            return fail(kErrWriterInput, "a block would start beyond volume 255");
        if (b.copy) {
            BlockEntry be = jobs[first].entry;
            be.volume = static_cast<uint8_t>(pos.volume);
            be.position = pos.offset;
            if (ErrorCode e = writeCodedBlock(b, out, be); e < 0) return e;
        } else {
            // The coding to write: the first of the smallest, when there were several.
            size_t chosen = first;
            for (size_t j = first; j < last; ++j) {
                if (jobs[j].coded.error < 0)
                    return fail(jobs[j].coded.error, jobs[j].coded.text, jobs[j].coded.file);
                if (jobs[j].image.bytes.size() < jobs[chosen].image.bytes.size()) chosen = j;
            }
            Job& job = jobs[chosen];
            BlockEntry be = job.entry;
            be.volume = static_cast<uint8_t>(pos.volume);
            be.position = pos.offset;
            Coded coded;
            if (state == State::kFree) {
                coded = codeBlock(b, be, sink, key, true);
            } else {
                coded = std::move(job.coded);
                out.write(job.image.bytes.data(), job.image.bytes.size());
            }
            if (coded.error < 0) return fail(coded.error, coded.text, coded.file);
            for (FileEntry& fe : coded.entries) entries_.push_back(std::move(fe));
            if (out.error() < 0) return fail(out.error(), "", out.errorFile());
            blocks_.push_back(be);
        }
        Lock held(mutex);
        if (state == State::kDone) {
            for (size_t j = first; j < last; ++j) {
                inMemory -= jobs[j].need;
                std::vector<uint8_t>().swap(jobs[j].image.bytes);
            }
        }
        ++head;
        changed.notifyAll();
    }
    return kOk;
}

ErrorCode ArchiveWriter::write(const std::string& baseName) {
    blocks_.clear();
    entries_.clear();
    fileNames_.clear();
    errorText_.clear();
    errorFile_.clear();

    // Everything the sections cannot code is refused before a file is touched.
    size_t total = 0;
    for (const Block& b : pending_) total += b.items.size();
    if (total > kMaxEntries) return fail(kErrWriterInput, "more than 16777215 catalogue entries");
    if (pending_.size() > kMaxBlocks) return fail(kErrWriterInput, "more than 65535 blocks");
    if (script_ && script_->size() >= kMaxScriptLength)
        return fail(kErrWriterInput, "the script is 1 MB or longer");
    for (const Block& b : pending_) {
        BlockEntry check = b.entry;
        check.fileCount = static_cast<int>(b.items.size());
        if (const char* why = blockEntryProblem(check); *why) return fail(kErrWriterInput, why);
        const char* why = "";
        if (!b.copy && !createBlockEncoder(check, why)) return fail(kErrWriterInput, why);
        for (const BlockEntry& other : b.alternatives) {
            const BlockEntry alt = withCoding(check, other);
            if (const char* problem = blockEntryProblem(alt); *problem)
                return fail(kErrWriterInput, problem);
            if (!createBlockEncoder(alt, why)) return fail(kErrWriterInput, why);
        }
        for (const Item& item : b.items) {
            if (item.entry.name.size() > kMaxStoredNameLength)
                return fail(kErrWriterInput, "a stored name is longer than 3999 bytes",
                            item.entry.name);
            if (item.entry.attributes > 63)
                return fail(kErrWriterInput, "attributes outside 0 to 63", item.entry.name);
        }
    }

    ArchiveOutput out;
    if (out.open(baseName, volumeSize_, stub_, overwrite_) < 0) {
        if (!overwrite_ && out.errorFile() == baseName)
            return fail(kErrOpenFile, "the archive exists already", baseName);
        return fail(out.error(), "", out.errorFile());
    }
    SectionSink sink(out);
    const uint8_t* key = encrypted_ ? key_ : nullptr;
    if (ErrorCode e = writeBlocks(out, sink, key); e < 0) return e;

    HeaderBlock header;
    header.flags = extraFlags_ & ~(kHeaderEncrypted | kHeaderScript);
    if (encrypted_) {
        header.flags |= kHeaderEncrypted;
        makeKeyCheck(key_, header.keyCheck);
    }
    if (script_) header.scriptText = *script_;
    StreamPosition headerPos = sink.begin();
    ErrorCode e = encodeHeaderBlock(sink, header);
    if (e == kOk) e = encodeBlockTable(sink, blocks_, key);
    if (e < 0) return fail(e, "the header block or block table cannot be coded");

    out.beginLastVolume();
    StreamPosition cataloguePos = sink.begin();
    e = encodeCatalogue(sink, entries_, key);
    if (e < 0) return fail(e, "the catalogue cannot be coded");
    if (out.error() < 0) return fail(out.error(), "", out.errorFile());
    if (headerPos.offset > kMaxPosition || cataloguePos.offset > kMaxPosition)
        return fail(kErrWriterInput, "a section lies beyond 2^48 bytes into its volume");

    trailer_.entryCount = static_cast<uint32_t>(entries_.size());
    trailer_.blockCount = static_cast<uint16_t>(blocks_.size());
    trailer_.headerVolume = static_cast<uint16_t>(headerPos.volume);
    trailer_.headerPosition = headerPos.offset;
    trailer_.catalogueVolume = static_cast<uint16_t>(cataloguePos.volume);
    trailer_.cataloguePosition = cataloguePos.offset;
    if (out.finish(trailer_) < 0) {
        if (!overwrite_ && out.error() == kErrOpenFile)
            return fail(kErrOpenFile, "a volume of that name exists already", out.errorFile());
        return fail(out.error(), "", out.errorFile());
    }
    trailer_.lastVolume = static_cast<uint16_t>(out.fileNames().size() - 1);
    trailer_.archiveStart = out.archiveStart();
    fileNames_ = out.fileNames();
    return kOk;
}

}  // namespace jq
