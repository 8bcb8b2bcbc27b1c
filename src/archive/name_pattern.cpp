#include "archive/name_pattern.h"

namespace jq {

namespace {

// Matches the set at pattern[p] (just after its '[') against c; end receives the position after
// the closing ']'. A '[' without its ']' is no set: false with end at npos.
bool matchSet(std::string_view pattern, size_t p, char c, size_t& end) {
    const bool negated = p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^');
    if (negated) ++p;
    bool found = false;
    // A ']' right at the start is a member, not the end.
    for (size_t i = p; i < pattern.size(); ++i) {
        if (pattern[i] == ']' && i > p) {
            end = i + 1;
            return found != negated;
        }
        const auto lo = static_cast<unsigned char>(pattern[i]);
        auto hi = lo;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            hi = static_cast<unsigned char>(pattern[i + 2]);
            i += 2;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u >= lo && u <= hi) found = true;
    }
    end = std::string_view::npos;
    return false;
}

std::string_view trimmed(std::string_view p) {
    while (p.size() >= 2 && p[0] == '.' && p[1] == '/') p.remove_prefix(2);
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}

}  // namespace

bool matchPattern(std::string_view pattern, std::string_view name) {
    // The classic walk: on a mismatch, go back to the last '*' and let it take one more
    // character. Linear in practice, never worse than pattern length times name length.
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
            continue;
        }
        if (p < pattern.size()) {
            size_t next = p + 1;
            bool ok;
            if (pattern[p] == '?') {
                ok = true;
            } else if (pattern[p] == '[') {
                size_t end;
                ok = matchSet(pattern, p + 1, name[n], end);
                if (end == std::string_view::npos) {
                    ok = name[n] == '[';  // a lone '[' is itself
                } else {
                    next = end;
                }
            } else {
                ok = pattern[p] == name[n];
            }
            if (ok) {
                p = next;
                ++n;
                continue;
            }
        }
        if (starP == std::string_view::npos) return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

NameSelection::NameSelection(std::vector<std::string> include, std::vector<std::string> exclude,
                             Fold fold)
    : given_(include),
      include_(std::move(include)),
      exclude_(std::move(exclude)),
      used_(include_.size()),
      fold_(fold) {
    if (!fold_) return;
    for (std::string& p : include_) p = fold_(p);
    for (std::string& p : exclude_) p = fold_(p);
}

bool NameSelection::reaches(std::string_view pattern, std::string_view name) {
    pattern = trimmed(pattern);
    if (matchPattern(pattern, name)) return true;
    // A folder above the name.
    for (size_t cut = name.find('/'); cut != std::string_view::npos; cut = name.find('/', cut + 1))
        if (matchPattern(pattern, name.substr(0, cut))) return true;
    return false;
}

bool NameSelection::chooses(std::string_view given) {
    std::string folded;
    if (fold_) folded = fold_(given);
    const std::string_view name = fold_ ? std::string_view(folded) : given;
    bool chosen = include_.empty();
    for (size_t i = 0; i < include_.size(); ++i) {
        if (!reaches(include_[i], name)) continue;
        used_[i] = true;
        chosen = true;
    }
    if (!chosen) return false;
    for (const std::string& x : exclude_)
        if (reaches(x, name)) return false;
    return true;
}

std::vector<std::string> NameSelection::unused() const {
    std::vector<std::string> u;
    for (size_t i = 0; i < include_.size(); ++i)
        if (!used_[i]) u.push_back(given_[i]);
    return u;
}

}  // namespace jq
