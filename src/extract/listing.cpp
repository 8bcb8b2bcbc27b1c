#include "extract/listing.h"

#include <cstdio>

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
    for (int bit = 0; bit < 6; ++bit)
        if ((attributes >> bit) & 1) s[bit] = "RHSVDA"[bit];
    return s;
}

CalendarTime storedTime(unsigned day, unsigned time) {
    return fromUnixTime(toUnixTime(decodeDayAndTime(day, time)));
}

ListingPrinter::ListingPrinter(int codePage) : codePage_(codePage) {
    std::printf("%12s  %-19s  %-6s  %s\n", "Size", "Modified", "Attr", "Name");
}

void ListingPrinter::row(const FileEntry& f) {
    const CalendarTime m = storedTime(f.modifiedDay, f.modifiedTime);
    std::printf("%12llu  %04d-%02d-%02d %02d:%02d:%02d  %s  %s\n",
                static_cast<unsigned long long>(f.size), m.year, m.month, m.day, m.hour, m.minute,
                m.second, attributeLetters(f.attributes).c_str(),
                listedName(f.name, codePage_).c_str());
    bytes_ += f.size;
    ++(f.isDirectory() ? directories_ : files_);
}

void ListingPrinter::total() const {
    std::printf("%12llu  %zu file%s, %zu director%s\n", static_cast<unsigned long long>(bytes_),
                files_, files_ == 1 ? "" : "s", directories_, directories_ == 1 ? "y" : "ies");
}

}  // namespace jq
