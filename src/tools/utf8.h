// UTF-8 sequences as jqarc meets them in the texts it is given.
#pragma once

#include <cstddef>
#include <string_view>

namespace jq {

// The length of the well-formed UTF-8 sequence that starts at text[i]; 0 when none does.
inline size_t utf8Length(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    const unsigned c = byte(i);
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    if (c >= 0xE0 && c <= 0xEF) length = 3;
    if (c >= 0xF0 && c <= 0xF4) length = 4;
    if (c == 0xE0) low = 0xA0;  // no overlong forms
    if (c == 0xF0) low = 0x90;
    if (c == 0xED) high = 0x9F;  // no surrogates
    if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    for (size_t k = 1; k < length; ++k) {
        const unsigned d = byte(i + k);
        if (d < (k == 1 ? low : 0x80u) || d > (k == 1 ? high : 0xBFu)) return 0;
    }
    return length;
}

}  // namespace jq
