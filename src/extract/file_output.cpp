#include "extract/file_output.h"

#include <cerrno>
#include <cstdio>

#include "extract/listing.h"
#include "platform/interrupt.h"
#include "platform/ui.h"

namespace jq {

namespace {

bool leapYear(int year) {
    return year % 4 == 0 && year != 2100;
}

}  // namespace

// Free bytes of the file system that is to hold the host path: that of its nearest ancestor that
// exists.
std::optional<uint64_t> freeSpaceFor(std::string path) {
    while (!path.empty()) {
        if (std::optional<uint64_t> room = freeSpace(path)) return room;
        const size_t cut = path.find_last_of("/\\");
        if (cut == std::string::npos || (cut == 0 && path.size() == 1)) break;
        path.resize(cut == 0 ? 1 : cut);  // each step is shorter
    }
    return freeSpace(".");
}

Date decodeDay(unsigned d) {
    int year = 1980;
    for (;;) {
        unsigned length = leapYear(year) ? 366 : 365;
        if (d < length) break;
        d -= length;
        ++year;
    }
    // The archiver's month table: May counts 30 days.
    const unsigned lengths[12] = {
        31, leapYear(year) ? 29u : 28u, 31, 30, 30, 30, 31, 31, 30, 31, 30, 31};
    int month = 1;
    while (month <= 12 && d >= lengths[month - 1]) {
        d -= lengths[month - 1];
        ++month;
    }
    return Date{year, month, static_cast<int>(d) + 1};
}

TimeOfDay decodeTime(unsigned t) {
    return TimeOfDay{static_cast<int>(t / 1800), static_cast<int>(t % 1800 / 30),
                     static_cast<int>(t % 30 * 2)};
}

CalendarTime decodeDayAndTime(unsigned dayNumber, unsigned time) {
    Date d = decodeDay(dayNumber);
    TimeOfDay t = decodeTime(time);
    CalendarTime c;
    c.year = d.year;
    c.month = d.month;
    c.day = d.day;
    c.hour = t.hour;
    c.minute = t.minute;
    c.second = t.second;
    return c;
}

namespace {

// A file being written under a temporary name beside its place (ExtractOptions::
// replaceWhenComplete), moved there when it is complete.
class TemporaryPlace {
  public:
    TemporaryPlace(const std::string& root, const std::string& below)
        : hostRoot_(toHostPath(root)), below_(hostBelow(below)) {}
    ~TemporaryPlace() { discard(); }

    std::unique_ptr<File> create(const std::string& root, const std::string& below,
                                 const PathEnvironment& env, const std::string& shownName) {
        std::unique_ptr<File> f = createPlaceTempFile(root, below, env, temp_);
        if (f) setPartialFile(hostRoot_ + temp_, shownName);
        return f;
    }
    // Moves the file into its place; false (and the file removed) when it cannot be.
    bool commit() {
        const bool moved = replaceBelow(hostRoot_, temp_, below_);
        clearPartialFile();
        if (moved) temp_.clear();
        return moved;
    }
    // Removes the file, if it is still there.
    void discard() {
        if (temp_.empty()) return;
        removeBelow(hostRoot_, temp_);
        clearPartialFile();
        temp_.clear();
    }

  private:
    std::string hostRoot_, below_, temp_;
};

// Standard output as the file an entry is decoded into: the bytes go out as they come, and
// closing flushes them, leaving standard output open for the next entry.
class StandardOutput final : public File {
  public:
    bool read(void*, size_t, size_t& got) override {
        got = 0;
        return false;
    }
    bool write(const void* src, size_t n) override {
        written_ += n;
        if (std::fwrite(src, 1, n, stdout) == n) return true;
        noteFileError(errno);
        return false;
    }
    bool seek(uint64_t) override { return false; }
    uint64_t position() const override { return written_; }
    uint64_t size() const override { return written_; }
    bool setTimes(const CalendarTime&, const CalendarTime&, const CalendarTime&) override {
        return true;
    }
    bool close() override {
        if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
        noteFileError(errno);
        return false;
    }

  private:
    uint64_t written_ = 0;
};

}  // namespace

ErrorCode writeFile(BlockDecoder& decoder, const FileEntry& entry, const ExtractOptions& options,
                    MessageCatalogue& messages, const PathEnvironment& env, EntryOutcome* outcome) {
    EntryOutcome ignored;
    EntryOutcome& result = outcome ? *outcome : ignored;
    result = EntryOutcome::kFailed;
    // Characters below 0x20 never come from a Windows file name: each becomes '_', a zero byte
    // too, so that it cannot cut the name short into another entry's name.
    std::string stored = entry.name;
    bool changed = false;
    for (char& c : stored) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = '_';
            changed = true;
        }
    }
    std::string name = codePageToHost(stored, options.codePage);
    OutputNames names = makeOutputNames(name, options, env);
    decoder.displayName = toHostPath(names.displayName);
    decoder.fullPath = names.fullPath;
    decoder.directory = names.directory;
    decoder.root = names.root;
    decoder.below = names.below;
    decoder.output.reset();
    const std::string hostPath = toHostPath(names.fullPath);

    if (options.testOnly || options.toStandardOutput) {
        // Nothing is placed on disk: the entry is known by its stored name.
        decoder.displayName = listedName(entry.name, options.codePage);
        const bool out = !options.testOnly;
        if (out && entry.isDirectory()) {
            result = EntryOutcome::kPassedOver;
            return decoder.skip(entry);
        }
        if (out) decoder.output = std::make_unique<StandardOutput>();
        ErrorCode e = decoder.extract(entry);
        // Damaged bytes have gone out too: they are flushed before the damage is reported.
        if (out && !decoder.output->close() && e >= 0) e = kErrWriteFile;
        decoder.output.reset();
        if (e == kErrWriteFile) messages.setErrorArgument(0, "standard output");
        result = e == kErrCrc                 ? EntryOutcome::kDamaged
                 : e < 0                      ? EntryOutcome::kFailed
                 : entry.isDirectory() || out ? EntryOutcome::kWritten
                                              : EntryOutcome::kChecked;
        return e;
    }
    if (changed) {
        std::string text = "control characters of the stored name '";
        text.append(printableText(entry.name)).append("' written as '_' in '");
        text.append(decoder.displayName).append("'");
        messages.remark(text);
    }

    if (names.fullPath.size() >= kPathCapacity || names.displayName.size() >= kPathCapacity) {
        messages.setErrorArgument(0, decoder.displayName);
        return kErrOpenFile;
    }

    // Whether something is there matters for the question and for a temporary file only. A
    // folder is merged, never replaced: no question about it (the files in it get theirs).
    const bool temporary = options.replaceWhenComplete && !entry.isDirectory();
    const bool ask = !options.overwriteAll && !entry.isDirectory();
    const bool existed = (ask || temporary) && placeExists(names.root, names.below);
    if (ask && existed && !isDirectory(hostPath)) {
        messages.setMessageArgument(0, decoder.displayName);
        if (!messages.ask(kMsgOverwrite)) {
            result = EntryOutcome::kKept;
            return decoder.skip(entry);
        }
    }

    TemporaryPlace place(names.root, names.below);
    if (!entry.isDirectory()) {
        // An entry that cannot fit is refused before anything is created or replaced.
        const std::optional<uint64_t> room = freeSpaceFor(hostPath);
        if (room && entry.size > *room) {
            std::string text = decoder.displayName;
            text.append(" needs ").append(std::to_string(entry.size));
            text.append(" bytes; its file system has ").append(std::to_string(*room));
            messages.remark(text.append(" free"));
            messages.setErrorArgument(0, decoder.displayName);
            return kErrWriteFile;
        }
        clearFileError();
        decoder.output = temporary ? place.create(names.root, names.below, env, decoder.displayName)
                                   : createPlaceFile(names.root, names.below, env);
        if (!decoder.output) {
            messages.setErrorArgument(0, decoder.displayName);
            return kErrOpenFile;
        }
    }
    ErrorCode e = decoder.extract(entry);
    if (e == kErrWriteFile) messages.setErrorArgument(0, decoder.displayName);
    if (e < 0) {
        // A damaged file stays as far as it was decoded, where nothing was before; under a
        // temporary name a damaged or unfinished file never replaces what was there.
        if (temporary) {
            decoder.output.reset();
            if (e == kErrCrc && !existed && place.commit()) {
                result = EntryOutcome::kDamaged;
                return e;
            }
            place.discard();
        }
        result = e != kErrCrc ? EntryOutcome::kFailed
                 : temporary  ? EntryOutcome::kDamagedOldKept
                              : EntryOutcome::kDamaged;
        return e;
    }
    if (entry.isDirectory()) {
        result = EntryOutcome::kWritten;
        return kOk;
    }

    decoder.output->setTimes(decodeDayAndTime(entry.createdDay, entry.createdTime),
                             decodeDayAndTime(entry.accessedDay, entry.accessedTime),
                             decodeDayAndTime(entry.modifiedDay, entry.modifiedTime));
    bool closed = decoder.output->close();
    decoder.output.reset();
    if (!closed) {
        place.discard();
        messages.setErrorArgument(0, decoder.displayName);
        return kErrWriteFile;
    }
    if (temporary && !place.commit()) {
        place.discard();
        messages.setErrorArgument(0, decoder.displayName);
        return kErrOpenFile;
    }
    setFileAttributes(hostPath, entry.attributes);
    makeProgramExecutable(hostPath);
    result = EntryOutcome::kWritten;
    return kOk;
}

}  // namespace jq
