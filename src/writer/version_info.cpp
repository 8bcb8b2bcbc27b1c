/*
 * Turns a publisher's strings into a version resource. Keys are checked and values converted into
 * a sorted map, the fixed version numbers are parsed from two of the fields, and nested nodes are
 * then built from the innermost outwards, since a node's length covers its finished children.
 * Every check comes before the result is assigned, so a refusal leaves out as it was.
 */
#include "writer/version_info.h"

#include <algorithm>
#include <map>

namespace jq {

namespace {

// UTF-8 to UTF-16; false for a byte sequence that is not UTF-8.
bool toUtf16(const std::string& text, std::u16string& out) {
    // Clearing first lets a repeated key replace its earlier text.
    out.clear();
    for (size_t k = 0; k < text.size();) {
        const auto c = static_cast<unsigned char>(text[k]);
        const int more = c < 0x80             ? 0
                         : (c & 0xE0) == 0xC0 ? 1
                         : (c & 0xF0) == 0xE0 ? 2
                         : (c & 0xF8) == 0xF0 ? 3
                                              : -1;
        // A stray continuation byte or a sequence cut off by the end is refused before anything
        // past the text is read.
        if (more < 0 || static_cast<size_t>(more) > text.size() - k - 1) return false;
        // The mask keeps the lead byte's payload bits: E2 82 AC starts as 2, becomes 0x82, then
        // 0x20AC.
        uint32_t v = more == 0 ? c : c & (0x3F >> more);
        for (int m = 1; m <= more; ++m) {
            const auto d = static_cast<unsigned char>(text[k + m]);
            if ((d & 0xC0) != 0x80) return false;
            v = v << 6 | (d & 0x3F);
        }
        // Least value per sequence length, so overlong forms such as C0 80 are refused, as are
        // surrogates and values above 0x10FFFF.
        static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (v < kLeast[more] || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return false;
        if (v >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            out += static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(v);
        }
        k += static_cast<size_t>(more) + 1;
    }
    return true;
}

// "1.2.3.4 beta": the numbers as the two 32-bit halves of the fixed part.
bool versionNumbers(const std::string& text, uint32_t& high, uint32_t& low) {
    // Parts not given stay 0: "1.2" gives high 0x00010002 and low 0.
    uint32_t part[4] = {};
    size_t at = 0;
    for (int n = 0; n < 4; ++n) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
        uint32_t v = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            v = v * 10 + static_cast<uint32_t>(text[at++] - '0');
            // Checked after each digit, so v cannot overflow however many digits follow.
            if (v > 0xFFFF) return false;
        }
        part[n] = v;
        // A dot counts only with a digit behind it: "1.2.x" stops after 2, and a fifth number is
        // ignored.
        if (n == 3 || at + 1 >= text.size() || text[at] != '.' || text[at + 1] < '0' ||
            text[at + 1] > '9')
            break;
        ++at;
    }
    high = part[0] << 16 | part[1];
    low = part[2] << 16 | part[3];
    return true;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Aligns to the start of this buffer; that still holds inside a parent, which places each child on
// a 4-byte boundary.
void pad4(std::vector<uint8_t>& out) {
    while (out.size() % 4) out.push_back(0);
}

void putText(std::vector<uint8_t>& out, const std::u16string& text) {
    for (char16_t c : text) put16(out, c);
    put16(out, 0);
}

// One node: wLength, wValueLength, wType, its key, its value and its children, each
// starting on a 4-byte boundary.
std::vector<uint8_t> node(const std::u16string& key, const std::vector<uint8_t>& value,
                          uint16_t valueLength, bool text,
                          const std::vector<std::vector<uint8_t>>& children) {
    std::vector<uint8_t> out(6, 0);
    putText(out, key);
    pad4(out);
    out.insert(out.end(), value.begin(), value.end());
    for (const auto& child : children) {
        pad4(out);
        out.insert(out.end(), child.begin(), child.end());
    }
    // The length is known only now. It leaves out padding before a following sibling, which the
    // parent adds.
    out[0] = static_cast<uint8_t>(out.size());
    out[1] = static_cast<uint8_t>(out.size() >> 8);
    out[2] = static_cast<uint8_t>(valueLength);
    out[3] = static_cast<uint8_t>(valueLength >> 8);
    out[4] = text ? 1 : 0;
    return out;
}

}  // namespace

bool isVersionInfoKey(const std::string& key) {
    return std::find_if(std::begin(kVersionInfoKeys), std::end(kVersionInfoKeys),
                        [&](const char* k) { return key == k; }) != std::end(kVersionInfoKeys);
}

bool buildVersionInfo(const std::vector<std::pair<std::string, std::string>>& fields,
                      std::vector<uint8_t>& out, std::string& why) {
    std::map<std::string, std::u16string> values;
    for (const auto& [key, value] : fields) {
        if (!isVersionInfoKey(key)) {
            why = "unknown version key '" + key + "' (known: CompanyName, FileDescription, " +
                  "FileVersion, LegalCopyright, ProductName, ProductVersion)";
            return false;
        }
        if (!toUtf16(value, values[key])) {
            why = "the value of " + key + " is not UTF-8 text";
            return false;
        }
    }
    uint32_t version[4] = {};  // file high and low, product high and low
    for (int k = 0; k < 2; ++k) {
        const auto* key = k == 0 ? "FileVersion" : "ProductVersion";
        // Searched from the back so that the numbers come from the same last value the map keeps;
        // an absent key leaves zeros.
        auto it = fields.rbegin();
        while (it != fields.rend() && it->first != key) ++it;
        if (it == fields.rend()) continue;
        if (!versionNumbers(it->second, version[2 * k], version[2 * k + 1])) {
            why = std::string(key) + " '" + it->second + "' does not start with version " +
                  "numbers: up to four numbers of at most 65535 separated by dots, as 1.2.3.4";
            return false;
        }
    }
    // A string's text must fit a node's 16-bit length with its siblings.
    size_t total = 0;
    // The 16 covers a node's 6 header bytes, two closing zeros and up to 6 of padding. The limit
    // of 61,440 leaves room below 65,536 for the enclosing nodes.
    for (const auto& [key, value] : values) total += 2 * (key.size() + value.size()) + 16;
    if (total > 0xF000) {
        why = "the version strings are too long together (at most about 30,000 characters)";
        return false;
    }

    std::vector<uint8_t> fixed;
    for (uint32_t v :
         {0xFEEF04BDu, 0x00010000u, version[0], version[1], version[2], version[3], 0x3Fu, 0u,
          0x40004u /* Windows NT, 32-bit */, 1u /* an application */, 0u, 0u, 0u})
        put32(fixed, v);
    std::vector<std::vector<uint8_t>> strings;
    for (const auto& [key, value] : values) {
        std::vector<uint8_t> text;
        putText(text, value);
        // Text lengths count 16-bit units with the closing zero, so "1.2" gives 4; the binary
        // values below count bytes. Known keys are ASCII, so widening each char is enough.
        strings.push_back(node(std::u16string(key.begin(), key.end()), text,
                               static_cast<uint16_t>(value.size() + 1), true, {}));
    }
    // US English (0x0409), Unicode (1200).
    const std::vector<uint8_t> table = node(u"040904B0", {}, 0, true, strings);
    // Must name the same pair as the table's key: 1200 is 0x04B0, hence "040904B0".
    std::vector<uint8_t> translation;
    put16(translation, 0x0409);
    put16(translation, 1200);
    const std::vector<uint8_t> var = node(u"Translation", translation, 4, false, {});
    out = node(
        u"VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), false,
        {node(u"StringFileInfo", {}, 0, true, {table}), node(u"VarFileInfo", {}, 0, true, {var})});
    return true;
}

}  // namespace jq
