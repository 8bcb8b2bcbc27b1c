/*
 * Works out where entries go as text with '\' separators, and turns the result into the host's
 * form only when the file system is called. makeOutputNames resolves a stored name through
 * makeFullPath and splits it into a root and a part below. The createPlace functions then make the
 * root with createDirectories and pass the lower part to the platform services that work below a
 * root. Current directories are read through a PathEnvironment; the HostEnvironment built for the
 * platform supplies the real ones.
 */
#include "extract/paths.h"

#include <algorithm>
#include <cctype>

#include "platform/files.h"

namespace jq {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 can be.
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool allDots(const std::string& s) {
    // An empty component, as between two adjacent separators, does not count as dots, so
    // makeFullPath copies it.
    if (s.empty()) return false;
    for (char c : s)
        if (c != '.') return false;
    return true;
}

// The root of a result that starts with a drive: "X:\".
constexpr size_t kRootLength = 3;

}  // namespace

bool isAbsoluteName(const std::string& name) {
    return (name.size() >= 3 && name[1] == ':' && name[2] == '\\') ||
           (!name.empty() && name[0] == '\\');
}

std::string currentDirectoryOf(char drive, const PathEnvironment& env) {
    std::string cwd = env.processDirectory();
    // The process's directory serves only when it is on the drive asked for. Otherwise the drive's
    // own directory is used, and a drive without one starts at its root, as in "D:\".
    if (cwd.empty() || upper(cwd[0]) != drive) cwd = env.driveDirectory(drive);
    if (cwd.empty()) cwd = std::string(1, drive) + ":\\";
    for (char& c : cwd)
        if (c == '/') c = '\\';
    cwd[0] = upper(cwd[0]);
    // makeFullPath appends components directly to this string, so the separator has to be there
    // already.
    if (cwd.back() != '\\') cwd += '\\';
    return cwd;
}

char currentDrive(const PathEnvironment& env) {
    std::string cwd = env.processDirectory();
    return cwd.empty() ? 'C' : cwd[0];
}

std::string makeFullPath(const std::string& path, const PathEnvironment& env) {
    char drive;
    size_t i = 0;
    if (path.size() >= 2 && path[1] == ':') {
        drive = upper(path[0]);
        i = 2;
    } else {
        drive = currentDrive(env);
    }
    std::string result = std::string(1, drive) + ":";
    if (i < path.size() && path[i] == '\\') {
        result += '\\';
        ++i;
    } else {
        result = currentDirectoryOf(drive, env);
    }
    // At the start of each pass the result ends in a backslash. With "D:\tmp" current, "D:a\..\b"
    // starts as "D:\tmp\", grows to "D:\tmp\a\", is cut back to "D:\tmp\" by the two dots and ends
    // as "D:\tmp\b".
    while (i < path.size()) {
        size_t sep = path.find('\\', i);
        bool last = sep == std::string::npos;
        std::string component = path.substr(i, last ? std::string::npos : sep - i);
        i = last ? path.size() : sep + 1;
        if (component == "." || allDots(component)) {
            // k dots climb k - 1 levels, never above the root.
            for (size_t k = component.size(); k > 1 && result.size() > kRootLength; --k) {
                // Starting at size() - 2 steps over the closing backslash, so the one found stands
                // before the last directory name.
                size_t cut = result.rfind('\\', result.size() - 2);
                if (cut == std::string::npos || cut + 1 < kRootLength) break;
                result.resize(cut + 1);
            }
            // The component goes with the backslash after it, or at the end with the one
            // that ends the result (the root keeps its backslash).
            if (last && result.size() > kRootLength && result.back() == '\\') result.pop_back();
            continue;
        }
        result += component;
        if (!last) result += '\\';
    }
    return result;
}

// A path that already ends in a backslash comes back whole, so callers that want its parent must
// remove that backslash first.
std::string directoryOf(const std::string& path, const PathEnvironment& env) {
    std::string full = makeFullPath(path, env);
    size_t cut = full.rfind('\\');
    return cut == std::string::npos ? full : full.substr(0, cut + 1);
}

std::string fileNameOf(const std::string& path) {
    size_t cut = path.find_last_of(":\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The common prefix is found without regard to case, each directory left in the current path
// becomes "..\", and the rest of full follows. From "D:\tmp\in\", "D:\tmp\out\x" gives "..\out\x".
std::string relativeToCurrent(const std::string& full, const PathEnvironment& env) {
    if (full.empty()) return full;
    char drive = upper(full[0]);
    std::string cwd = currentDirectoryOf(drive, env);
    size_t i = 0;
    while (i < full.size() && i < cwd.size() && upper(full[i]) == upper(cwd[i])) ++i;
    auto boundary = [](const std::string& s, size_t at) { return at == s.size() || s[at] == '\\'; };
    // A match must end at a whole component. "D:\tmp2" and "D:\tmp\" share six characters, but the
    // seventh is '2', so the match is cut back to "D:\" and the result is "..\tmp2".
    if (!(boundary(full, i) && boundary(cwd, i))) {
        size_t j = i;
        while (j > 0 && full[j - 1 + 0] != '\\') --j;
        // j is one past the last common backslash, or 0 when there is none.
        i = j == 0 ? 1 : j;
    }
    std::string result;
    if (drive != currentDrive(env)) result = std::string(1, drive) + ":";
    size_t c = i < cwd.size() && cwd[i] == '\\' ? i + 1 : i;
    while (c < cwd.size()) {
        size_t sep = cwd.find('\\', c);
        size_t end = sep == std::string::npos ? cwd.size() : sep;
        if (end > c) result += "..\\";
        c = end + 1;
    }
    size_t f = i < full.size() && full[i] == '\\' ? i + 1 : i;
    if (f < full.size()) result += full.substr(f);
    return result;
}

std::string confinedName(const std::string& name) {
    std::string n = name;
    for (char& c : n)
        if (c == '/') c = '\\';
    // The drive goes before the backslashes, since "C:\a" shows its leading backslash only once
    // "C:" is gone.
    if (n.size() >= 2 && n[1] == ':') n.erase(0, 2);
    size_t start = n.find_first_not_of('\\');
    n = start == std::string::npos ? std::string() : n.substr(start);
    // Resolved on a drive of its own, whose root it cannot climb above.
    struct NoEnvironment : PathEnvironment {
        std::string processDirectory() const override { return "Z:\\"; }
        std::string driveDirectory(char) const override { return "Z:\\"; }
    } none;
    // The prefix makes the path absolute, so the environment is never asked. "C:\..\a\..\b"
    // arrives as "Z:\..\a\..\b", resolves to "Z:\b" and returns "b".
    return makeFullPath("Z:\\" + n, none).substr(kRootLength);
}

OutputNames makeOutputNames(const std::string& storedName, const ExtractOptions& options,
                            const PathEnvironment& env) {
    std::string name = storedName;
    for (char& c : name)
        if (c == '/') c = '\\';
    if (env.onlyDrive() && name.size() >= 2 && name[1] == ':') name[0] = env.onlyDrive();
    OutputNames out;
    std::string below;  // the stored part, for a name kept below the destination
    if (options.fullPaths && options.absolutePaths && isAbsoluteName(name)) {
        out.fullPath = makeFullPath(name, env);
        out.displayName = relativeToCurrent(out.fullPath, env);
        // Resolving the display name again makes both names lead to the same place.
        out.fullPath = makeFullPath(out.displayName, env);
    } else {
        out.displayName = options.destination.value_or("");
        if (out.displayName.empty() || out.displayName.back() != '\\') out.displayName += '\\';
        // A bare file name is confined too, because it may be "..", which comes out empty.
        below = confinedName(options.fullPaths ? name : fileNameOf(name));
        out.displayName += below;
        out.fullPath = makeFullPath(out.displayName, env);
    }
    if (out.fullPath.size() < out.displayName.size()) out.displayName = out.fullPath;
    std::string dir = directoryOf(out.fullPath, env);
    // The trailing backslash is dropped except at a drive root, where "D:" alone would mean the
    // drive's current directory.
    out.directory = dir.size() > kRootLength ? dir.substr(0, dir.size() - 1) : dir;
    out.root = dir;
    out.below = out.fullPath.substr(std::min(dir.size(), out.fullPath.size()));
    // The split so far is at the file name. For a confined name the root moves up to the
    // destination: "D:\out\a\b.txt" with below "a\b.txt" gets the root "D:\out\". Otherwise the
    // stored directory "a" would belong to the root and escape the link rules of the lower part.
    if (!below.empty() && below.size() < out.fullPath.size() &&
        out.fullPath.compare(out.fullPath.size() - below.size(), below.size(), below) == 0 &&
        out.fullPath[out.fullPath.size() - below.size() - 1] == '\\') {
        out.root = out.fullPath.substr(0, out.fullPath.size() - below.size());
        out.below = below;
    }
    return out;
}

// Recurses upwards until it meets a root or something that exists, then creates the directories on
// the way back down.
bool createDirectories(const std::string& path, const PathEnvironment& env) {
    if ((path.size() == kRootLength && path[1] == ':' && path[2] == '\\') || path == "\\" ||
        pathExists(toHostPath(path)))
        return true;
    std::string parent = directoryOf(path, env);
    if (parent.size() > kRootLength) {
        parent.pop_back();
        // Each call must get a shorter path, which guarantees that the recursion ends; a path
        // whose resolved parent is not shorter fails.
        if (parent.size() >= path.size() || !createDirectories(parent, env)) return false;
    }
    return createDirectory(toHostPath(path));
}

namespace {

// The root, made as createDirectories makes it, as the host writes it.
std::string makeRoot(std::string root, const PathEnvironment& env) {
    // The host form is taken first, so the returned root keeps its trailing separator while
    // createDirectories gets the path without it.
    const std::string host = toHostPath(root);
    if (root.size() > kRootLength && root.back() == '\\') root.pop_back();
    createDirectories(root, env);
    return host;
}

}  // namespace

// Only looks; unlike the create functions below, it does not make the root.
bool placeExists(const std::string& root, const std::string& below) {
    return pathExistsBelow(toHostPath(root), hostBelow(below));
}

bool createPlaceDirectory(const std::string& root, const std::string& below,
                          const PathEnvironment& env) {
    return createDirectoriesBelow(makeRoot(root, env), hostBelow(below));
}

std::unique_ptr<File> createPlaceFile(const std::string& root, const std::string& below,
                                      const PathEnvironment& env) {
    return createFileBelow(makeRoot(root, env), hostBelow(below));
}

std::unique_ptr<File> createPlaceTempFile(const std::string& root, const std::string& below,
                                          const PathEnvironment& env, std::string& tempBelow) {
    return createTempFileBelow(makeRoot(root, env), hostBelow(below), tempBelow);
}

#ifdef _WIN32

namespace {
struct HostEnvironment : PathEnvironment {
    std::string processDirectory() const override { return currentDirectory(); }
    std::string driveDirectory(char drive) const override { return currentDirectoryOfDrive(drive); }
};
}  // namespace

// Windows already uses the internal form, so all three conversions return their argument
// unchanged.
std::string toHostPath(const std::string& path) {
    return path;
}
std::string hostBelow(const std::string& below) {
    return below;
}
std::string fromHostPath(const std::string& path) {
    return path;
}

#else

namespace {
// The POSIX file system as drive Z:.
struct HostEnvironment : PathEnvironment {
    std::string processDirectory() const override { return fromHostPath(currentDirectory()); }
    // The drive letter is ignored, as there is a single current directory.
    std::string driveDirectory(char) const override { return processDirectory(); }
    // Makes makeOutputNames read a stored "C:\x" as "Z:\x".
    char onlyDrive() const override { return 'Z'; }
};
}  // namespace

std::string toHostPath(const std::string& path) {
    // The drive letter has no host counterpart: "Z:\tmp\a" becomes "/tmp/a".
    std::string p = path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// A relative path keeps every character but its separators (a ':' in it is no drive).
std::string hostBelow(const std::string& below) {
    std::string p = below;
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

std::string fromHostPath(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '/') c = '\\';
    // Only an absolute path gets the drive: "/tmp" becomes "Z:\tmp", while "a/b" stays relative as
    // "a\b".
    if (!p.empty() && p[0] == '\\') p = "Z:" + p;
    return p;
}

#endif

const PathEnvironment& hostPathEnvironment() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const HostEnvironment env;
    return env;
}

}  // namespace jq
