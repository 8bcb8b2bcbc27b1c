// Path rules of the extraction, written for Windows-style paths ("D:\dir\file") and free of any
// host call: the current directories come from a PathEnvironment, so the rules can be tested
// anywhere. On a POSIX host the file system is seen as one drive, Z:, whose root is "/"; the
// host mapping below turns such paths into POSIX ones and back.
#pragma once

#include <memory>
#include <string>

#include "archive/options.h"
#include "coder/error.h"
#include "platform/files.h"

namespace jq {

// Paths, including the terminating zero, are held in this many characters.
inline constexpr size_t kPathCapacity = 4000;

class PathEnvironment {
  public:
    virtual ~PathEnvironment() = default;
    // The process's current directory as the system gives it, e.g. "D:\tmp".
    virtual std::string processDirectory() const = 0;
    // The current directory the process keeps for a drive; "" when it keeps none.
    virtual std::string driveDirectory(char drive) const = 0;
    // Nonzero on hosts that have one drive only: stored drive letters are read as this one.
    virtual char onlyDrive() const { return 0; }
};

// A stored name is absolute when it starts with "\" or with a drive, ":" and "\".
bool isAbsoluteName(const std::string& name);

// The current directory of a drive, with "\" separators, an upper-case first character and a
// trailing "\".
std::string currentDirectoryOf(char drive, const PathEnvironment& env);
// The first character of the process's current directory.
char currentDrive(const PathEnvironment& env);
// The canonical absolute path: drive added, relative paths resolved against the drive's
// current directory, "." dropped, a component of k dots climbing k - 1 levels but never above
// the drive's root.
std::string makeFullPath(const std::string& path, const PathEnvironment& env);
// makeFullPath(path) cut right after its last "\".
std::string directoryOf(const std::string& path, const PathEnvironment& env);
// The part after the last ":" or "\"; the whole path when it has neither.
std::string fileNameOf(const std::string& path);
// The same place written relative to the current directory of its drive.
std::string relativeToCurrent(const std::string& full, const PathEnvironment& env);

// A stored name made relative and harmless: "/" read as "\", a drive prefix and leading "\"
// dropped, "." and ".." resolved without ever climbing above the start. The result has "\"
// separators and may be empty.
std::string confinedName(const std::string& name);

// Where one catalogue entry goes.
struct OutputNames {
    std::string displayName;  // as the user sees it
    std::string fullPath;     // absolute
    std::string directory;    // of fullPath, without its trailing "\"
    // fullPath split in two: the directory the entry stays below (with its trailing "\"), which
    // is the user's choice, and the part below it, walked without following any link. For an
    // absolute name the part below is only the file name.
    std::string root;
    std::string below;
};

// The names of an entry (stored name already in the host's character set), all in the
// Windows form. Relative names go below the destination and never leave it; an absolute name
// goes to its absolute place only when the options allow absolute paths, otherwise below the
// destination too. With fullPaths off only the file name is kept.
OutputNames makeOutputNames(const std::string& name, const ExtractOptions& options,
                            const PathEnvironment& env);

// Creates path and every missing directory above it; true when it exists afterwards.
bool createDirectories(const std::string& path, const PathEnvironment& env);

// The services of platform/files on an entry's root and the part below it (OutputNames): whether
// something is there, the directory made (a link at its place replaced), the file created for
// writing (a link at its place replaced). A link in the part below refuses them; the root and the
// directories above it are made as createDirectories makes them.
bool placeExists(const std::string& root, const std::string& below);
bool createPlaceDirectory(const std::string& root, const std::string& below,
                          const PathEnvironment& env);
std::unique_ptr<File> createPlaceFile(const std::string& root, const std::string& below,
                                      const PathEnvironment& env);
// As createPlaceFile, but under a temporary name beside the place; tempBelow receives that name
// below the root, as the host writes it (for replaceBelow and removeBelow on the host root).
std::unique_ptr<File> createPlaceTempFile(const std::string& root, const std::string& below,
                                          const PathEnvironment& env, std::string& tempBelow);

// The host's environment and path forms.
const PathEnvironment& hostPathEnvironment();
// A path of the Windows form as the host writes it, and back.
std::string toHostPath(const std::string& path);
std::string fromHostPath(const std::string& path);
// A relative path below some root, as the host writes it.
std::string hostBelow(const std::string& below);

}  // namespace jq
