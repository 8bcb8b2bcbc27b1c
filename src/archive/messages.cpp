/*
 * Turns message numbers and error codes into finished text and passes it to the user interface, if
 * there is one. Callers fill numbered argument slots first; the text is then looked up and its
 * placeholders replaced from the slots at the moment it is shown. Messages and errors have
 * separate slots, so announcing a volume does not overwrite the file name an error will report.
 */
#include "archive/messages.h"

#include <cstdlib>

#include "archive/format.h"
#include "platform/ui.h"

namespace jq {

// Goes through text once and never scans what it inserts, so a file name that contains %1 appears
// as it is.
std::string expandPlaceholders(std::string_view text, const ArgumentSlots& slots, size_t capacity) {
    std::string out;
    auto append = [&](std::string_view s) {
        // Text beyond capacity is cut off, in the middle of an argument if need be; the test also
        // keeps the subtraction below from wrapping.
        if (out.size() >= capacity) return;
        out.append(s.substr(0, capacity - out.size()));
    };
    size_t i = 0;
    while (i < text.size()) {
        size_t pct = text.find('%', i);
        // A lone % at the very end has no digit to go with it; it stays part of the tail appended
        // after the loop.
        if (pct == std::string_view::npos || pct + 1 >= text.size()) break;
        append(text.substr(i, pct - i));
        char c = text[pct + 1];
        // Only a digit selects a slot. With any other character both are copied, so %% stays %%.
        if (c >= '0' && c <= '9')
            append(slots[c - '0']);
        else
            append(text.substr(pct, 2));
        i = pct + 2;
    }
    if (i < text.size()) append(text.substr(i));
    return out;
}

std::string_view messageText(int number) {
    switch (number) {
        case kMsgFirstVolume:
            return "-> Starting first volume.";
        case kMsgNextVolume:
            return "-> Starting next volume."
                   "                                                       ";
        case kMsgInsertVolume:
            return "-> Insert volume %1 and press a key.";
        case kMsgOtherBuild:
            return "WARNING: Archive was created with build %1. May be incompatible.";
        case kMsgOverwrite:
            return "File '%0' already exists, overwrite";
        // An unknown number gives empty text, whereas an unknown error code still gets a text of
        // its own.
        default:
            return "";
    }
}

std::string_view errorText(ErrorCode code) {
    switch (code) {
        case kErrOpenFile:
            return "Unable to open file named '%0'.";
        case kErrWriteFile:
            return "Unable to write to file '%0'.";
        case kErrReadFile:
            return "Unable to read from file '%0'.";
        case kErrNotArchive:
            return "Archive is not an JQ format archive.";
        case kErrWrongVersion:
            return "Archive is the wrong version. Version %1 is required.";
        case kErrNeedKey:
            return "Archive is encrypted, a key is required to access.";
        case kErrBadKey:
            return "Encrytion key supplied is invalid for this archive.";
        case kErrDestination:
            return "Unable to expand the destination '%0'.";
        case kErrRun:
            return "Unable to run '%0'.";
        case kErrRunFolder:
            return "Unable to create a temporary folder.";
        case kErrOutOfMemory:
            return "Out of memory.";
        case kErrCrc:
            return "CRC check failed.";
        default:
            return "Unknown Error!";
    }
}

void MessageCatalogue::setMessageArgument(int slot, std::string_view text) {
    // Only %0 to %9 exist, so other slot numbers are ignored.
    if (slot < 0 || slot > 9) return;
    // The text is cut before it is made printable, so the limit applies to the input. Filtering
    // here means that message need not do it again.
    messageArgs_[slot] = printableText(text.substr(0, kSlotCapacity));
}

void MessageCatalogue::setMessageArgument(int slot, long long number) {
    setMessageArgument(slot, std::to_string(number));
}

void MessageCatalogue::setErrorArgument(int slot, std::string_view text) {
    if (slot < 0 || slot > 9) return;
    errorArgs_[slot] = printableText(text.substr(0, kSlotCapacity));
}

std::string MessageCatalogue::message(int number) const {
    return expandPlaceholders(messageText(number), messageArgs_, kMessageCapacity);
}

std::string MessageCatalogue::errorMessage(ErrorCode code) const {
    std::string out = "ERROR ";
    // Error codes are negative; their absolute value is shown in hexadecimal with at least three
    // digits, so a code of -18 would read 012.
    out += zeroPaddedHex(static_cast<unsigned>(std::abs(code)), 3);
    out += ": ";
    // The prefix counts towards the capacity: with three digits it takes 11 characters, and the
    // text gets what remains.
    out += expandPlaceholders(errorText(code), errorArgs_, kErrorCapacity - out.size());
    return out;
}

void MessageCatalogue::notify(int number) const {
    if (ui_) ui_->notify(message(number));
}

void MessageCatalogue::remark(std::string_view text) const {
    // This text comes straight from the caller and not through a slot, so it is made printable
    // here.
    if (ui_) ui_->remark(printableText(text));
}

void MessageCatalogue::showMessage(int number) const {
    if (ui_) ui_->showMessage(message(number));
}

bool MessageCatalogue::ask(int number) const {
    // With no user interface the answer is no, so a question such as the one about overwriting a
    // file is declined.
    return ui_ ? ui_->ask(message(number)) : false;
}

void MessageCatalogue::showError(ErrorCode code) const {
    if (ui_) ui_->showError(errorMessage(code));
}

}  // namespace jq
