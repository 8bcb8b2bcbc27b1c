#include "extract/file_output.h"

#include "platform/ui.h"

namespace jq {

namespace {

bool leapYear(int year) {
    return year % 4 == 0 && year != 2100;
}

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

}  // namespace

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

ErrorCode writeFile(BlockDecoder& decoder, const FileEntry& entry, const ExtractOptions& options,
                    MessageCatalogue& messages, const PathEnvironment& env) {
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

    if (options.testOnly) return decoder.extract(entry);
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

    if (!options.overwriteAll && placeExists(names.root, names.below)) {
        messages.setMessageArgument(0, decoder.displayName);
        if (!messages.ask(kMsgOverwrite)) return decoder.skip(entry);
    }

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
        decoder.output = createPlaceFile(names.root, names.below, env);
        if (!decoder.output) {
            messages.setErrorArgument(0, decoder.displayName);
            return kErrOpenFile;
        }
    }
    ErrorCode e = decoder.extract(entry);
    if (e == kErrWriteFile) messages.setErrorArgument(0, decoder.displayName);
    if (e < 0) return e;
    if (entry.isDirectory()) return kOk;

    decoder.output->setTimes(decodeDayAndTime(entry.createdDay, entry.createdTime),
                             decodeDayAndTime(entry.accessedDay, entry.accessedTime),
                             decodeDayAndTime(entry.modifiedDay, entry.modifiedTime));
    bool closed = decoder.output->close();
    decoder.output.reset();
    if (!closed) {
        messages.setErrorArgument(0, decoder.displayName);
        return kErrWriteFile;
    }
    setFileAttributes(hostPath, entry.attributes);
    return kOk;
}

}  // namespace jq
