// The version resource of a Windows program (VS_VERSIONINFO) that a publisher's strings give:
// the fixed part (VS_FIXEDFILEINFO) with the file's and product's version numbers, and one
// table of strings for US English in Unicode, with the translation that names it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace jq {

// The keys a publisher may give, in the order they are stored.
inline constexpr const char* kVersionInfoKeys[] = {
    "CompanyName",    "FileDescription", "FileVersion",
    "LegalCopyright", "ProductName",     "ProductVersion",
};

bool isVersionInfoKey(const std::string& key);

// Builds the resource from KEY=VALUE pairs (known keys, UTF-8 values; a key given twice keeps
// its last value). FileVersion and ProductVersion give the fixed version numbers too: they
// start with one to four numbers of at most 65535 separated by dots ("1.2", "2.0.1.15 beta");
// what follows the numbers is only text. False with why for an unknown key, text that is not
// UTF-8, or a version that does not start with a number.
bool buildVersionInfo(const std::vector<std::pair<std::string, std::string>>& fields,
                      std::vector<uint8_t>& out, std::string& why);

}  // namespace jq
