// ArchiveWriter: builds a complete JQ archive from files and directories.
//
// Items are grouped into blocks: beginBlock starts a block with a type, method, filter and
// parameters; the items added after it belong to that block (a catalogue entry per item, in
// order). write() then produces the archive:
//
//   [stub] block data ... header block + block table, catalogue, trailer
//
// each section starting on a word of its own. With a volume size the stream is cut into
// volumes (name.k00, name.k01, ..., the last one carrying the name itself and the trailer);
// with a stub as well, the stub leads the last volume, which holds the catalogue and the trailer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format.h"
#include "coder/byte_io.h"
#include "coder/error.h"
#include "platform/files.h"

namespace jq {

class ArchiveOutput;
class SectionSink;

// How one block is coded. present < 0: method and filter are coded when they are not 0.
struct BlockOptions {
    int type = 2;
    int method = 1;
    int filter = 0;
    int present = -1;
    int tableSize = 256;
    int bufferSize = 1 << 20;
    int modelSize = 0;
};

// The days and times of the catalogue from calendar times (UTC). Days count from 1 January 1980
// with the archive's own month table, in which May has 30 days; times in units of 2 seconds.
// Dates before 1980 are stored as day 0, time 0.
uint16_t storedDay(int year, int month, int day);
uint16_t storedTime(int hour, int minute, int second);
void setStoredTimes(FileEntry& entry, const CalendarTime& created, const CalendarTime& modified,
                    const CalendarTime& accessed);

class ArchiveWriter {
  public:
    // Starts a new block; items added from now on belong to it. With alternatives, the block is
    // coded in each of the codings in turn and the one that gives the fewest bytes is kept (of
    // equals, the first: options, then the alternatives in order). Its files are then read once
    // per coding, and their bytes must not come from a producer.
    void beginBlock(const BlockOptions& options, const std::vector<BlockOptions>& alternatives = {});
    // A file whose bytes are given. entry: name as stored, times, attributes (size, CRC and
    // flags are filled in by write).
    void addFile(const FileEntry& entry, std::vector<uint8_t> bytes);
    // A file read from the host's path when the archive is written.
    void addFileFromPath(const FileEntry& entry, const std::string& path);
    // A directory entry (the directory attribute is added).
    void addDirectory(const FileEntry& entry);

    // A file whose bytes come from produce when the archive is written: it hands them on
    // through its argument, exactly entry.size of them, and returns kOk (or the error that ends
    // the writing). Used to code again the files of another archive's block.
    using Chunks = std::function<ErrorCode(const uint8_t* data, size_t n)>;
    using Producer = std::function<ErrorCode(const Chunks& write)>;
    void addFileFromProducer(const FileEntry& entry, Producer produce);

    // A block taken as it is from another archive: its table entry (type, method, filter and
    // parameters), its catalogue entries as they are (sizes, CRCs and all), and its coded bytes,
    // which copy hands on through its argument. The block lands on a word boundary of its own;
    // when the archive is encrypted the bytes must have been enciphered with the same key.
    using CodedBytes = std::function<ErrorCode(const std::function<void(const uint8_t*, size_t)>&)>;
    void addCodedBlock(const BlockEntry& entry, std::vector<FileEntry> entries, CodedBytes copy);

    // Blocks begun or added so far.
    size_t blockCount() const { return pending_.size(); }

    void setScript(std::string text) { script_ = std::move(text); }
    // Extra header flag bits (bits other than 0 and 1 mean nothing to readers).
    void setHeaderFlags(uint32_t flags) { extraFlags_ = flags; }
    // The archive is encrypted with this key (the check value goes into the header block).
    void setKey(const uint8_t key[16]);
    // The archive is encrypted with the key of this password, typed on the host: the key comes
    // from its characters in the code page (the names' code page), as the self-extractors'
    // password dialogs deliver them. False, and nothing set, when the code page
    // cannot hold a character of it. The caller wipes its own copy.
    bool setPassword(std::string_view hostText, int codePage);
    void setStub(std::vector<uint8_t> stub) { stub_ = std::move(stub); }
    // 0: one file. Otherwise the largest size of a volume file (the last volume of a set with a
    // stub holds the stub, the catalogue and the trailer whatever their size).
    void setVolumeSize(uint64_t size) { volumeSize_ = size; }
    void setOverwrite(bool overwrite) { overwrite_ = overwrite; }
    // Blocks coded at the same time (1: one after the other). The archive is the same whatever
    // the number.
    void setThreads(unsigned threads) { threads_ = threads > 0 ? threads : 1; }
    // What blocks coded ahead may hold in memory (with their coders) while they wait for their
    // turn to be written.
    void setMemoryBudget(uint64_t bytes) { memoryBudget_ = bytes; }
    // The version written into the trailer (normally the one readers accept).
    void setVersion(int stage, int major, int minor, int build);

    // Called while write() codes the files: the name of the item being read (as stored) and
    // the bytes of the files read so far, all items together.
    void setProgress(std::function<void(const std::string& name, uint64_t bytesDone)> progress) {
        progress_ = std::move(progress);
    }

    // Writes the archive; baseName is the name of its (last) volume. Nothing is left on disk
    // when it fails.
    ErrorCode write(const std::string& baseName);

    // After a failure: the error text for the user, and the file concerned (for -2, -5, -6).
    const std::string& errorText() const { return errorText_; }
    const std::string& errorFile() const { return errorFile_; }
    // After write: what was written.
    const std::vector<BlockEntry>& blocks() const { return blocks_; }
    const std::vector<FileEntry>& catalogue() const { return entries_; }
    const ArchiveTrailer& trailer() const { return trailer_; }
    const std::vector<std::string>& fileNames() const { return fileNames_; }

  private:
    struct Item {
        FileEntry entry;
        std::vector<uint8_t> bytes;
        std::optional<std::string> path;
        Producer produce;
    };
    struct Block {
        BlockEntry entry;
        std::vector<BlockEntry> alternatives;  // other codings to try (their fileCount unused)
        std::vector<Item> items;
        CodedBytes copy;  // set for a block taken as it is
    };
    // What coding a block gave: its catalogue entries, or the failure.
    struct Coded {
        std::vector<FileEntry> entries;
        ErrorCode error = kOk;
        std::string text, file;
    };
    ErrorCode writeCodedBlock(Block& block, ArchiveOutput& out, BlockEntry& entry);
    // shares: the number of codings the block is coded in; each counts 1 / shares of the bytes
    // it reads as progress.
    Coded codeBlock(Block& block, const BlockEntry& entry, SectionSink& sink, const uint8_t* key,
                    bool onMain, uint64_t shares = 1);
    ErrorCode writeBlocks(ArchiveOutput& out, SectionSink& sink, const uint8_t* key);
    Block& currentBlock();
    ErrorCode fail(ErrorCode code, std::string text, std::string file = "");

    std::vector<Block> pending_;
    std::optional<std::string> script_;
    uint32_t extraFlags_ = 0;
    bool encrypted_ = false;
    uint8_t key_[16] = {};
    std::vector<uint8_t> stub_;
    uint64_t volumeSize_ = 0;
    bool overwrite_ = false;
    ArchiveTrailer trailer_ = ArchiveTrailer::current();
    std::function<void(const std::string&, uint64_t)> progress_;
    unsigned threads_ = 1;
    uint64_t memoryBudget_ = uint64_t{1} << 30;
    std::atomic<uint64_t> bytesDone_{0};
    std::atomic<bool> abort_{false};

    std::vector<BlockEntry> blocks_;
    std::vector<FileEntry> entries_;
    std::vector<std::string> fileNames_;
    std::string errorText_;
    std::string errorFile_;
};

}  // namespace jq
