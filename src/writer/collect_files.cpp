#include "writer/collect_files.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

#include "archive/name_pattern.h"
#include "writer/section_encoders.h"

namespace jq {

namespace {

bool hasWildcard(const std::string& s) {
    return s.find_first_of("*?[") != std::string::npos;
}

bool isSeparator(char c) {
    return kHostSeparators.find(c) != std::string_view::npos;
}

std::string joinHost(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == ".") return name;
    if (isSeparator(dir.back()) || (kHostSeparator == '\\' && dir.back() == ':')) return dir + name;
    std::string path = dir;
    path += kHostSeparator;
    return path + name;
}

// The stored part of a path below a directory whose stored part is dir.
std::string joinStored(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (isSeparator(dir.back())) return dir + name;
    std::string path = dir;
    path += kHostSeparator;
    return path + name;
}

// A name of a directory against the pattern of an argument, as the shells match: the reading
// commands' patterns, where a leading dot must be matched by a dot of the pattern.
bool matchesArgumentPattern(const std::string& pattern, const std::string& name) {
    if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
    return matchPattern(pattern, name);
}

// The stored name with the letters folded the way Windows compares names (ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic capitals), for the warning about names that differ only
// in case. Works on the UTF-8 host text.
std::string foldedCase(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ++i;
            continue;
        }
        int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (len == 1 || i + len > text.size()) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        uint32_t cp = c & (0x7F >> len);
        for (int k = 1; k < len; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3AB) ||
            (cp >= 0x410 && cp <= 0x42F))
            cp += 0x20;
        else if (cp >= 0x400 && cp <= 0x40F)
            cp += 0x50;
        else if (cp >= 0x100 && cp <= 0x17F && cp % 2 == 0 && cp != 0x130 && cp != 0x138)
            cp += 1;
        out += "\\u" + std::to_string(cp) + ";";
        i += len;
    }
    return out;
}

// A component that readers would take apart or resolve, made harmless.
std::string storedComponent(std::string part, bool& changed) {
    if (part.size() >= 3 && part.find_first_not_of('.') == std::string::npos) {
        part.assign(part.size(), '_');
        changed = true;
    }
    for (char& c : part) {
        if (c == '\\' || c == ':') {
            c = '_';
            changed = true;
        }
    }
    return part;
}

// Why Windows would make something else of a stored name (empty when it would not): a
// character that it cannot have in a name, a device name (CON, NUL, COM1, ... with any
// extension), or trailing dots and spaces, which it drops.
std::string windowsTrouble(const std::string& stored) {
    size_t i = 0;
    while (i <= stored.size()) {
        size_t j = stored.find('\\', i);
        if (j == std::string::npos) j = stored.size();
        std::string part = stored.substr(i, j - i);
        i = j + 1;
        for (char c : part) {
            if (static_cast<unsigned char>(c) < 0x20)
                return "holds a control character, which Windows cannot have in a name";
            if (std::string("<>\"|?*").find(c) != std::string::npos) {
                std::string why = "holds '";
                why.push_back(c);
                why.append("', which Windows cannot have in a name");
                return why;
            }
        }
        if (!part.empty() && (part.back() == '.' || part.back() == ' '))
            return "ends a name with a dot or a space, which Windows drops";
        std::string stem = part.substr(0, part.find('.'));
        while (!stem.empty() && stem.back() == ' ') stem.pop_back();
        for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        static const char* const devices[] = {"CON", "PRN", "AUX", "NUL"};
        bool device = std::find(std::begin(devices), std::end(devices), stem) != std::end(devices);
        if (stem.size() == 4 &&
            (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
            stem[3] <= '9')
            device = true;
        if (device) return "is the device " + stem + " on Windows, not a file";
    }
    return "";
}

// A stored name as jqarc l shows it.
std::string shown(std::string stored) {
    for (char& c : stored)
        if (c == '\\') c = '/';
    return stored;
}

class Collector {
  public:
    Collector(const CollectOptions& o, std::vector<CollectedItem>& items, CollectReport& report)
        : options_(o), items_(items), report_(report) {}

    void warn(const std::string& text) { report_.warnings.push_back(text); }
    void skip(const std::string& text) {
        warn(text);
        ++report_.skipped;
    }

    // One name met in the input (an argument, a pattern's match or a directory's content).
    // False only when an argument names nothing.
    // A link to a directory met inside a directory waits until everything else is collected,
    // so that a directory is stored under its own name rather than under a link's.
    // rel is the part of hostPath that is stored.
    bool add(const std::string& hostPath, const std::string& rel, bool argument,
             bool linkTurn = false) {
        PathStatus status;
        if (!getPathStatus(hostPath, status)) return !argument;  // vanished since the listing
        const bool link = status.link;
        if (status.kind == PathKind::Missing) {
            skip("'" + hostPath +
                 "' is a symbolic link to nothing (or a loop of links): " + "skipped");
            return true;
        }
        const char* special = status.kind == PathKind::Fifo              ? "a FIFO"
                              : status.kind == PathKind::Socket          ? "a socket"
                              : status.kind == PathKind::CharacterDevice ? "a character device"
                              : status.kind == PathKind::BlockDevice     ? "a block device"
                              : status.kind == PathKind::File || status.kind == PathKind::Directory
                                  ? nullptr
                                  : "not a file";
        if (special) {
            skip("'" + hostPath + "' is " + special + (link ? " (through a link)" : "") +
                 ": skipped");
            return true;
        }
        const bool directory = status.kind == PathKind::Directory;
        const FileIdentity id = status.target;
        if (directory) {
            if (link && !argument && !linkTurn) {
                links_.push_back({hostPath, rel});
                return true;
            }
            auto [at, fresh] = directories_.emplace(id, std::pair(hostPath, storedPathOf(rel)));
            if (!fresh) {
                // The same directory again: under another name (a link, or a link loop), it is
                // not entered a second time.
                if (at->second.second != storedPathOf(rel))
                    skip("'" + hostPath + "' is " + (link ? "a link to" : "again") +
                         " the directory '" + at->second.first +
                         "', which is stored already: skipped");
                return true;
            }
        } else if (!isReadable(hostPath)) {
            skip("'" + hostPath + "' cannot be read: skipped");
            return true;
        }
        FileInfo info;
        if (!getFileInfo(hostPath, info)) return !argument;

        bool changed = false;
        std::string stored = storedPathOf(rel, &changed);
        if (!stored.empty()) {
            std::string why;
            std::string name = codePageName(hostPath, stored, why);
            if (!why.empty()) {
                skip(why + (directory ? ": skipped with everything below it" : ": skipped"));
                return true;
            }
            if (changed) {
                // A file that has the replaced name itself keeps it.
                size_t slash = hostPath.find_last_of(kHostSeparators);
                std::string base = hostPath.substr(slash == std::string::npos ? 0 : slash + 1);
                bool ignored = false;
                std::string twin = hostPath.substr(0, hostPath.size() - base.size()) +
                                   storedComponent(base, ignored);
                PathStatus ts;
                if (twin != hostPath && getPathStatus(twin, ts) && ts.self != status.self) {
                    skip("'" + hostPath + "' would be stored as '" + shown(stored) +
                         "', the name of '" + twin + "': skipped");
                    return true;
                }
            }
            auto [at, fresh] = stored_.emplace(name, id);
            if (!fresh) {
                if (at->second != id)
                    skip("'" + hostPath + "' would be stored as '" + shown(stored) +
                         "', the name of another file: skipped");
                // The same file named twice is stored once.
                return directory ? addContents(hostPath, rel, "*", true) : true;
            }
            if (changed) {
                ++report_.renamed;
                warn("'" + hostPath + "' is stored as '" + shown(stored) +
                     "' ('\\', ':' and names of dots only mean something else in an archive)");
            }
            if (std::string trouble = windowsTrouble(stored); !trouble.empty()) {
                std::string text = "'";
                text.append(shown(stored)).append("' ").append(trouble);
                warn(text.append(": the Windows self-extractor cannot write it as it is"));
            }
            auto [other, unique] = folded_.emplace(foldedCase(stored), stored);
            if (!unique) {
                std::string text = "'";
                text.append(shown(stored)).append("' and '").append(shown(other->second));
                warn(
                    text.append("' differ only in letter case: on Windows one replaces the other"));
            }
            items_.push_back({hostPath, name, info});
        }
        return directory ? addContents(hostPath, rel, "*", true) : true;
    }

    // The names of dir matching pattern; directories below are entered (everything in those
    // that were matched, only matching names in the others when recursing).
    // dirRel is the stored part of dir.
    bool addContents(const std::string& dir, const std::string& dirRel, const std::string& pattern,
                     bool everything) {
        std::vector<std::string> names, unnamed;
        if (!listDirectory(dir.empty() ? "." : dir, names, &unnamed)) {
            skip("cannot read the directory '" + dir + "': its contents are skipped");
            return true;
        }
        for (const std::string& n : unnamed) {
            if (everything || matchesArgumentPattern(pattern, n))
                skip("the name '" + joinHost(dir, n) +
                     "' has characters outside the system's code page: skipped");
        }
        for (const std::string& n : names) {
            std::string path = joinHost(dir, n);
            bool match = everything || matchesArgumentPattern(pattern, n);
            const std::string rel = joinStored(dirRel, n);
            if (match) {
                add(path, rel, false);
            } else if (options_.recurse) {
                PathStatus st;
                if (!getPathStatus(path, st) || st.kind != PathKind::Directory) continue;
                // Links to directories already searched are not searched again.
                if (!searched_.insert(st.target).second) continue;
                addContents(path, rel, pattern, false);
            }
        }
        return true;
    }

    // The links to directories put off by add, and those met below them in turn.
    void addLinks() {
        while (!links_.empty()) {
            std::vector<std::pair<std::string, std::string>> links = std::move(links_);
            links_.clear();
            for (const auto& [path, rel] : links) add(path, rel, false, true);
        }
    }

  private:
    // The code-page form of a stored name; why is set when it cannot be stored.
    std::string codePageName(const std::string& hostPath, const std::string& stored,
                             std::string& why) {
        const std::string cp = std::to_string(options_.codePage);
        std::string name;
        if (!fileNameToCodePage(stored, options_.codePage, name)) {
            why = "the name '" + hostPath + "' cannot be written in code page " + cp;
            return name;
        }
        // In a double-byte code page the second byte of a character may be '\' or ':', which
        // the readers that work on the bytes take for a separator or a drive.
        size_t parts = 1, storedParts = 1;
        for (char c : stored) storedParts += c == '\\';
        for (char c : name) parts += c == '\\';
        if (parts != storedParts || name.find(':') != std::string::npos) {
            why = "the name '" + hostPath + "' holds a character whose code page " + cp +
                  " bytes include '\\' or ':'";
            return name;
        }
        if (name.size() > kMaxStoredNameLength) {
            why = "the name '" + hostPath + "' is longer than 3999 bytes";
            return name;
        }
        return name;
    }

    const CollectOptions& options_;
    std::vector<CollectedItem>& items_;
    CollectReport& report_;
    std::map<std::string, FileIdentity> stored_;  // stored name: its file
    std::map<FileIdentity, std::pair<std::string, std::string>> directories_;  // entered:
                                                                               // first name,
                                                                               // stored name
    std::set<FileIdentity> searched_;                         // searched for a pattern only
    std::map<std::string, std::string> folded_;               // case-folded name: stored name
    std::vector<std::pair<std::string, std::string>> links_;  // links to directories put off:
                                                              // host path, stored part
};

}  // namespace

std::string storedPathOf(const std::string& hostPath, bool* changed) {
    std::string out;
    bool replaced = false;
    size_t i = 0;
    // A drive ("C:") is no part of the stored name, as a leading '\\' is none.
    if (kHostSeparator == '\\' && hostPath.size() >= 2 && hostPath[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(hostPath[0])))
        i = 2;
    bool leading = true;
    while (i <= hostPath.size()) {
        size_t j = hostPath.find_first_of(kHostSeparators, i);
        if (j == std::string::npos) j = hostPath.size();
        std::string part = hostPath.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." && leading) continue;
        if (part == "..") {
            // "a/../b" names b: drop the last stored component.
            size_t cut = out.rfind('\\');
            out.erase(cut == std::string::npos ? 0 : cut);
            leading = out.empty();
            continue;
        }
        leading = false;
        if (!out.empty()) out += '\\';
        out += storedComponent(part, replaced);
    }
    if (changed) *changed = replaced;
    return out;
}

namespace {

// The length of a path's root: "/" (or on Windows "C:", "C:\", "\", "\\server\share\").
size_t rootLength(const std::string& path) {
    size_t i = 0;
    if (kHostSeparator == '\\' && path.size() >= 2 && path[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(path[0])))
        i = 2;
    while (i < path.size() && isSeparator(path[i])) ++i;
    return i;
}

// A relative path without "." and ".." components: stored as it stands.
bool keepsItsPath(const std::string& path) {
    if (rootLength(path) > 0) return false;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find_first_of(kHostSeparators, i);
        if (j == std::string::npos) j = path.size();
        const std::string_view part(path.data() + i, j - i);
        if (part == "." || part == "..") return false;
        i = j + 1;
    }
    return true;
}

}  // namespace

std::string storedPartOf(const std::string& argument) {
    if (keepsItsPath(argument)) return argument;
    size_t end = argument.size();
    const size_t root = rootLength(argument);
    while (end > root && isSeparator(argument[end - 1])) --end;
    size_t start = end;
    while (start > root && !isSeparator(argument[start - 1])) --start;
    const std::string last = argument.substr(start, end - start);
    if (last.empty() || last == "." || last == "..") return "";
    return argument.substr(start);
}

bool collectItems(const std::vector<CollectInput>& arguments, const CollectOptions& options,
                  std::vector<CollectedItem>& items, std::string& why, CollectReport* report) {
    CollectReport local;
    CollectReport& r = report ? *report : local;
    Collector c(options, items, r);
    std::vector<std::string> missing;
    size_t shortened = 0;
    // Names stored without the leading components the path had: said once for all arguments.
    auto noteShortened = [&](const std::string& arg, const std::string& full,
                             const std::string& kept) {
        if (storedPathOf(full) == storedPathOf(kept)) return;
        const std::string name = shown(storedPathOf(kept));
        if (shortened++ == 0)
            r.shortened = "'" + arg + "' is stored as " +
                          (name.empty() ? std::string("what is in it, without its folder's name")
                                        : "'" + name + "' and what is below it") +
                          " (an absolute path, or one with '.' or '..', "
                          "is stored from its last component; give a relative path, with -C "
                          "DIR if need be, to keep its folders)";
    };
    for (const CollectInput& input : arguments) {
        const std::string& arg = input.path;
        const std::string host =
            input.from.empty() || rootLength(arg) > 0 ? arg : joinHost(input.from, arg);
        PathStatus st;
        if (getPathStatus(host, st)) {
            const std::string rel = storedPartOf(arg);
            noteShortened(arg, arg, rel);
            c.add(host, rel, true);
            continue;
        }
        if (!hasWildcard(arg)) {
            missing.push_back("'" + host + "'");
            continue;
        }
        size_t slash = host.find_last_of(kHostSeparators);
        std::string dir = slash == std::string::npos ? "" : host.substr(0, slash + 1);
        std::string pattern = slash == std::string::npos ? host : host.substr(slash + 1);
        if (hasWildcard(dir)) {
            why = "wildcards are taken in the last part of a path only: '" + arg + "'";
            return false;
        }
        const std::string argDir = arg.substr(0, arg.size() - pattern.size());
        const std::string dirRel = keepsItsPath(argDir) ? argDir : "";
        noteShortened(arg, argDir, dirRel);
        c.addContents(dir, dirRel, pattern, false);
    }
    if (shortened > 1)
        r.shortened += " (and " + std::to_string(shortened - 1) + " more argument" +
                       (shortened > 2 ? "s" : "") + " likewise)";
    c.addLinks();
    if (!missing.empty()) {
        why = "cannot find ";
        for (size_t k = 0; k < missing.size(); ++k)
            why += (k == 0 ? "" : k + 1 == missing.size() ? " and " : ", ") + missing[k];
        return false;
    }
    return true;
}

bool collectItems(const std::vector<std::string>& arguments, const CollectOptions& options,
                  std::vector<CollectedItem>& items, std::string& why, CollectReport* report) {
    std::vector<CollectInput> inputs;
    for (const std::string& a : arguments) inputs.push_back({a, ""});
    return collectItems(inputs, options, items, why, report);
}

}  // namespace jq
