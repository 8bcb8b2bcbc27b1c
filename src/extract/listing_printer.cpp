// The printing half of the listing, apart from the names so that a program that only names
// entries (the Windows self-extractor) does not take in the C library's formatted printing.
#include <cstdio>

#include "extract/listing.h"

namespace jq {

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
