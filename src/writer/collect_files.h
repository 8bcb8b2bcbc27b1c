// Turns the file arguments of "jqarc a" into the items of an archive: host paths with their
// stored names (relative, '\'-separated, in the chosen Windows code page), sizes, times and
// attributes from the file system.
//
// - Names are stored as 7-Zip stores them. A relative path without "." and ".." components is
//   stored as given ("docs/a.txt"). An absolute path, or one with a "." or ".." component, is
//   stored from its last component: "/home/me/MyApp" as "MyApp" (and what is below it as
//   "MyApp\..."), "../x/readme.txt" as "readme.txt".
// - A directory is stored with everything below it (the directory itself too, unless its last
//   component is "." or ".." or it is the root, whose contents then get names of their own).
// - An argument naming nothing that holds "*", "?" or "[" is a pattern for the names in its
//   directory; with recurse, for the names in every directory below it too. What it matches is
//   stored below the directory's path when that is a relative path as above, else from the
//   match's own name. The patterns are those of the reading commands
//   (archive/name_pattern.h), except that a leading dot is matched by a dot only, as in the
//   shells.
// - An argument may be taken from another directory than the current one (tar's -C): it is
//   found there and stored as it would be from within that directory.
//
// A stored name never means something other than its host path to a reader: the
// characters that readers take apart ('\' and ':' inside a POSIX name, a component of three or
// more dots) are replaced with '_', and a name whose code-page bytes would hold a '\' or ':'
// byte (the second byte of a double-byte character) is not stored. What cannot be archived
// (FIFOs, sockets, devices, dangling links, unreadable files, names the code page cannot hold)
// is skipped; a directory is entered once, however many links lead to it. Every replacement
// and every skip gives one warning line. Names that Windows would take otherwise (characters
// it refuses, device names such as NUL or COM1, trailing dots and spaces, names that differ
// only in case) are stored as they are, with a warning.
//
// On Windows host paths take '\' and '/', a drive ("C:") is dropped as a leading '\' is, and the
// names found in directories come from the UTF-16 listing: one that the system code page cannot
// hold (so that no path of ours reaches it) is skipped with a warning.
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

struct CollectInput {
    std::string path;  // as given
    std::string from;  // the directory a relative path is found in; "" for the current one
};

struct CollectOptions {
    bool recurse = false;
    int codePage = 1252;
};

// What the collection met besides the items: one line per event, in the order met.
struct CollectReport {
    std::vector<std::string> warnings;
    size_t skipped = 0;  // inputs left out
    size_t renamed = 0;  // names stored with replaced characters
    // One line when some argument is stored without leading components of its path (the first
    // such argument, and how many more): not a change of the files, so no warning above.
    std::string shortened;
};

// The stored form of a host path: separators become '\', leading "/", "." and ".." components
// and empty components are dropped; inside a component '\' and ':' become '_', and so does
// every dot of a component made of three or more dots. changed (if given) tells whether a
// character was replaced. Code-page conversion is not done here.
std::string storedPathOf(const std::string& hostPath, bool* changed = nullptr);

// Collects the items in argument order, directories before their contents, each stored name
// once. False with why set when an argument names nothing (every such argument is named);
// what is skipped or renamed goes to report.
bool collectItems(const std::vector<CollectInput>& arguments, const CollectOptions& options,
                  std::vector<CollectedItem>& items, std::string& why,
                  CollectReport* report = nullptr);
// The same with every argument found from the current directory.
bool collectItems(const std::vector<std::string>& arguments, const CollectOptions& options,
                  std::vector<CollectedItem>& items, std::string& why,
                  CollectReport* report = nullptr);

// The part of an argument's path that is stored: the path itself when it is relative without
// "." and ".." components, else its last component ("" when that is "." or ".." or the path is
// a root). A trailing separator is kept.
std::string storedPartOf(const std::string& argument);

}  // namespace jq
