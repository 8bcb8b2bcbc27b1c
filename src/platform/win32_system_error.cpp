/*
 * Turns a Windows error number into a short text without the closing full stop and line break.
 */
#ifdef _WIN32

#include <windows.h>

#include "platform/system_error.h"

namespace jq {

std::string systemErrorText(unsigned long error) {
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text, nullptr);
    while (n > 0 &&
           (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
        --n;
    // A number with no system text still gets a readable answer.
    return n > 0 ? std::string(text, n) : "system error " + std::to_string(error);
}

}  // namespace jq

#endif  // _WIN32
