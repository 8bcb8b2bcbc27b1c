// The system's own words for an error number of Windows (GetLastError), for messages.
#pragma once

#include <string>

namespace jq {

#ifdef _WIN32
std::string systemErrorText(unsigned long error);
#endif

}  // namespace jq
