// A script file as jqarc a --script and jqarc sfx --script pack it.
#pragma once

#include <optional>
#include <string>

namespace jq {

// Reads the script at path for an archive of code page codePage, in the form the
// self-extractors read: UTF-8 (with or without a byte-order mark, which is dropped) converted
// to the code page, other text taken as code-page text as it stands (with a notice), every line
// end CR LF. Then checks it: each likely mistake is printed to standard error as
// "PATH:LINE: what". False, with why, when the script cannot be packed: unreadable, too long,
// a character the code page cannot hold (why names its line and column), or, when strict, any
// likely mistake. warned says whether likely mistakes were printed.
bool readScript(const std::string& path, int codePage, bool strict,
                std::optional<std::string>& script, std::string& why, bool& warned);

}  // namespace jq
