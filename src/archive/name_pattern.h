// Choosing entries by name, as the reading commands take them on the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace jq {

// True when name matches pattern: '*' stands for any run of characters, '/' included; '?' for
// any one character; "[abc]", "[a-z]" and "[!abc]" for one character of (or not of) a set; every
// other character for itself, case counting.
bool matchPattern(std::string_view pattern, std::string_view name);

// Names as the listing shows them ("dir/file"), chosen by patterns: a pattern chooses the names
// it matches and everything below a folder it matches. A leading "./" and a trailing '/' of a
// pattern are dropped.
class NameSelection {
  public:
    // fold, when given, is applied to the patterns and to every name before they are compared
    // (for a host whose names take '\\' for '/' and ignore letter case).
    using Fold = std::string (*)(std::string_view);
    NameSelection(std::vector<std::string> include, std::vector<std::string> exclude,
                  Fold fold = nullptr);

    // True when some include pattern (or, with none given, anything) chooses name and no
    // exclude pattern does.
    bool chooses(std::string_view name);
    // The include patterns that have chosen nothing so far.
    std::vector<std::string> unused() const;

  private:
    static bool reaches(std::string_view pattern, std::string_view name);

    std::vector<std::string> given_;  // the include patterns as given, for unused()
    std::vector<std::string> include_, exclude_;
    std::vector<bool> used_;
    Fold fold_;
};

}  // namespace jq
