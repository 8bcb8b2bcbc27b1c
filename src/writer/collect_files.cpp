#include "writer/collect_files.h"

#include <fnmatch.h>

#include <set>

#include "writer/section_encoders.h"

namespace jq {

namespace {

bool hasWildcard(const std::string& s) {
    return s.find_first_of("*?[") != std::string::npos;
}

std::string joinHost(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir == ".") return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

class Collector {
  public:
    Collector(const CollectOptions& o, std::vector<CollectedItem>& items, std::string& why)
        : options_(o), items_(items), why_(why) {}

    bool add(const std::string& hostPath, const FileInfo& info) {
        std::string stored = storedPathOf(hostPath);
        if (!stored.empty()) {
            std::string name = hostToCodePage(stored, options_.codePage);
            if (codePageToHost(name, options_.codePage) != stored) {
                why_ = "the name '" + hostPath + "' cannot be written in code page " +
                       std::to_string(options_.codePage);
                return false;
            }
            if (name.size() > kMaxStoredNameLength) {
                why_ = "the name '" + hostPath + "' is longer than 3999 bytes";
                return false;
            }
            if (seen_.insert(name).second) items_.push_back({hostPath, name, info});
        }
        return info.isDirectory ? addContents(hostPath, "*", true) : true;
    }

    // The names of dir matching pattern; directories below are entered (everything in those
    // that were matched, only matching names in the others when recursing).
    bool addContents(const std::string& dir, const std::string& pattern, bool everything) {
        std::vector<std::string> names;
        if (!listDirectory(dir.empty() ? "." : dir, names)) {
            why_ = "cannot read the directory '" + dir + "'";
            return false;
        }
        for (const std::string& n : names) {
            std::string path = joinHost(dir, n);
            FileInfo info;
            if (!getFileInfo(path, info)) continue;  // vanished, or a dangling link
            bool match = everything || fnmatch(pattern.c_str(), n.c_str(), FNM_PERIOD) == 0;
            if (match) {
                if (!add(path, info)) return false;
            } else if (info.isDirectory && options_.recurse) {
                if (!addContents(path, pattern, false)) return false;
            }
        }
        return true;
    }

  private:
    const CollectOptions& options_;
    std::vector<CollectedItem>& items_;
    std::string& why_;
    std::set<std::string> seen_;
};

}  // namespace

std::string storedPathOf(const std::string& hostPath) {
    std::string out;
    size_t i = 0;
    bool leading = true;
    while (i <= hostPath.size()) {
        size_t j = hostPath.find('/', i);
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
        out += part;
    }
    return out;
}

bool collectItems(const std::vector<std::string>& arguments, const CollectOptions& options,
                  std::vector<CollectedItem>& items, std::string& why) {
    Collector c(options, items, why);
    for (const std::string& arg : arguments) {
        FileInfo info;
        if (getFileInfo(arg, info)) {
            if (!c.add(arg, info)) return false;
            continue;
        }
        if (!hasWildcard(arg)) {
            why = "cannot find '" + arg + "'";
            return false;
        }
        size_t slash = arg.rfind('/');
        std::string dir = slash == std::string::npos ? "" : arg.substr(0, slash + 1);
        std::string pattern = slash == std::string::npos ? arg : arg.substr(slash + 1);
        if (hasWildcard(dir)) {
            why = "wildcards are taken in the last part of a path only: '" + arg + "'";
            return false;
        }
        if (!c.addContents(dir, pattern, false)) return false;
    }
    return true;
}

}  // namespace jq
