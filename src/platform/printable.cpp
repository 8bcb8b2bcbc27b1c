/*
 * Copies a text byte by byte, writing control characters as escapes and passing the other bytes on
 * unchanged, without checking that they are valid UTF-8.
 */
#include "platform/ui.h"

namespace jq {

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned value) {
        const char* digits = "0123456789ABCDEF";
        out += "\\x";
        out += digits[value >> 4 & 15];
        out += digits[value & 15];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // Takes both bytes but writes only the second: C2 9B becomes \x9B.
            escape(static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace jq
