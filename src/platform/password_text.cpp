// Passwords as the format holds them: characters of the 8-bit code page.
#include <string>

#include "crypto/wipe.h"
#include "platform/files.h"

namespace jq {

bool passwordToCodePage(std::string_view hostText, int codePage, std::string& out) {
    out = hostToCodePage(hostText, codePage);
    std::string back = codePageToHost(out, codePage);
    // A character without a byte of its own comes back as '?': the text cannot be the password.
    const bool exact = back == hostText;
    secureWipe(back.data(), back.size());
    if (!exact) {
        secureWipe(out.data(), out.size());
        out.clear();
    }
    return exact;
}

}  // namespace jq
