#include "writer/archive_writer.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "crypto/key.h"
#include "crypto/wipe.h"
#include "writer/archive_output.h"
#include "writer/block_encoder.h"
#include "writer/section_encoders.h"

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

void ArchiveWriter::beginBlock(const BlockOptions& o) {
    Block b;
    b.entry.type = o.type;
    b.entry.method = o.method;
    b.entry.filter = o.filter;
    b.entry.present =
        o.present >= 0 ? o.present : (o.method != 0 ? 1 : 0) | (o.filter != 0 ? 2 : 0);
    // Parameters exist only for the methods that code them.
    if (o.method == 1 || o.method == 2) b.entry.tableSize = o.tableSize;
    if (o.method > 0) b.entry.bufferSize = o.bufferSize;
    if (o.method == 3) b.entry.modelSize = o.modelSize;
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
    std::vector<uint8_t> chunk;
    uint64_t bytesDone = 0;

    for (Block& b : pending_) {
        BlockEntry be = b.entry;
        be.fileCount = static_cast<int>(b.items.size());
        StreamPosition pos = sink.begin();
        if (pos.volume > kMaxBlockVolume)
            return fail(kErrWriterInput, "a block would start beyond volume 255");
        be.volume = static_cast<uint8_t>(pos.volume);
        be.position = pos.offset;
        if (b.copy) {
            if (ErrorCode e = writeCodedBlock(b, out, be); e < 0) return e;
            continue;
        }
        const char* why = "";
        std::unique_ptr<BlockEncoder> enc = createBlockEncoder(be, why);
        const bool coded = enc->hasData() && !b.items.empty();
        ErrorCode e = coded ? enc->start(sink, be, key) : kOk;
        for (size_t i = 0; i < b.items.size() && e == kOk; ++i) {
            Item& item = b.items[i];
            FileEntry fe = item.entry;
            fe.flags = kEntryInCatalogue | kEntrySelected;
            std::unique_ptr<File> in;
            if (item.produce) {
                // fe.size is the size the producer promises.
            } else if (item.path) {
                in = openFileForReading(*item.path);
                if (!in) return fail(kErrOpenFile, "", *item.path);
                fe.size = in->size();
            } else {
                fe.size = item.bytes.size();
            }
            if (progress_ && !(fe.attributes & kAttrDirectory)) progress_(fe.name, bytesDone);
            e = enc->beginFile(fe);
            if (e == kOk && in) {
                // Exactly the length announced: a file that changes meanwhile is an error.
                chunk.resize(kChunk);
                for (uint64_t left = fe.size; left > 0 && e == kOk;) {
                    size_t got = 0;
                    size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
                    if (!in->read(chunk.data(), want, got) || got == 0)
                        return fail(kErrReadFile, "", *item.path);
                    e = enc->write(chunk.data(), got);
                    left -= got;
                    bytesDone += got;
                    if (progress_) progress_(fe.name, bytesDone);
                }
            } else if (e == kOk && item.produce) {
                uint64_t got = 0;
                e = item.produce([&](const uint8_t* data, size_t n) {
                    got += n;
                    if (got > fe.size) return kErrWriterInput;
                    bytesDone += n;
                    if (progress_) progress_(fe.name, bytesDone);
                    return enc->write(data, n);
                });
                if (e < 0) return fail(e, e == kErrWriterInput ? "" : enc->why(), fe.name);
                if (got != fe.size) return fail(kErrWriterInput, "a file's size changed", fe.name);
            } else if (e == kOk && !item.bytes.empty()) {
                e = enc->write(item.bytes.data(), item.bytes.size());
                bytesDone += item.bytes.size();
            }
            if (e == kOk) e = enc->endFile(fe);
            entries_.push_back(std::move(fe));
        }
        if (e == kOk && coded) e = enc->finish();
        if (e < 0) return fail(e, enc->why());
        if (out.error() < 0) return fail(out.error(), "", out.errorFile());
        blocks_.push_back(be);
    }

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
