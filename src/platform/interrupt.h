// An interrupted run (Ctrl+C, kill, a closed terminal) leaves no unfinished file behind: the file
// being written under a temporary name is removed, the program says so and ends with status
// 128 + the signal's number (130 for SIGINT, 143 for SIGTERM).
#pragma once

#include <string>

namespace jq {

// Installs the handlers; program names the program in the message.
void removePartialFileOnInterrupt(const char* program);
// The file now being written (a host path) and the name the user knows it by.
void setPartialFile(const std::string& hostPath, const std::string& shownName);
// Nothing is being written any more.
void clearPartialFile();

}  // namespace jq
