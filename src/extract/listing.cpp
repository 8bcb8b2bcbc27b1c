/*
 * Turns an entry's stored name, attribute byte, and day and time numbers into the text and
 * calendar values that a listing shows.
 */
#include "extract/listing.h"

#include "extract/file_output.h"
#include "platform/ui.h"

namespace jq {

std::string listedName(const std::string& stored, int codePage) {
    std::string name = codePageToHost(stored, codePage);
    for (char& c : name)
        if (c == '\\') c = '/';
    return printableText(name);
}

std::string attributeLetters(uint8_t attributes) {
    std::string s = "......";
    // Bit 0 is R and bit 5 is A, so 0x21 gives "R....A".
    for (int bit = 0; bit < 6; ++bit)
        if ((attributes >> bit) & 1) s[bit] = "RHSVDA"[bit];
    return s;
}

CalendarTime storedTime(unsigned day, unsigned time) {
    return fromUnixTime(toUnixTime(decodeDayAndTime(day, time)));
}

}  // namespace jq
