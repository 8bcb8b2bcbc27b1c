// The listing of an archive's entries, one line each, as jqarc l and the console
// self-extractor's -l print it.
#pragma once

#include <cstdint>
#include <string>

#include "archive/format.h"
#include "platform/files.h"

namespace jq {

// A stored name as listed (and as names are chosen on a command line): in the host's
// characters, with '/' separators and control characters escaped.
std::string listedName(const std::string& stored, int codePage);
// The attribute letters: R read-only, H hidden, S system, V volume, D directory, A archive, or
// '.' for each bit that is not set.
std::string attributeLetters(uint8_t attributes);
// A stored day and time as the extraction sets it: a time of day or a day past the end of its
// month carries into the next, so that the result is a real date.
CalendarTime storedTime(unsigned day, unsigned time);

// The header line, the entry lines and the total line on standard output.
class ListingPrinter {
  public:
    explicit ListingPrinter(int codePage);
    void row(const FileEntry& entry);
    void total() const;

  private:
    int codePage_;
    uint64_t bytes_ = 0;
    size_t files_ = 0, directories_ = 0;
};

}  // namespace jq
