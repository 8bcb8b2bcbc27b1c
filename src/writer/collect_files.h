// Turns the file arguments of "jqarc a" into the items of an archive: host paths with their
// stored names (relative, '\'-separated, in the chosen Windows code page), sizes, times and
// attributes from the file system.
//
// - A file is stored under its path as given, without leading "/", "./" and "../" parts.
// - A directory is stored with everything below it (the directory itself too, unless it is the
//   current directory or the root, whose contents then get names of their own).
// - An argument naming nothing that holds "*", "?" or "[" is a pattern for the names in its
//   directory; with recurse, for the names in every directory below it too.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace jq {

struct CollectedItem {
    std::string hostPath;
    std::string storedName;  // code-page text
    FileInfo info;
};

struct CollectOptions {
    bool recurse = false;
    int codePage = 1252;
};

// The stored form of a host path: separators become '\', leading "/", "." and ".." components
// and empty components are dropped. Code-page conversion is not done here.
std::string storedPathOf(const std::string& hostPath);

// Collects the items in argument order, directories before their contents, each stored name
// once. False with why set (a missing file, a name the code page cannot hold, ...).
bool collectItems(const std::vector<std::string>& arguments, const CollectOptions& options,
                  std::vector<CollectedItem>& items, std::string& why);

}  // namespace jq
