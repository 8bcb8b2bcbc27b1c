// An interrupted run (Ctrl+C, kill, a closed terminal or console window) leaves no unfinished
// file behind: the file being written under a temporary name is removed, the program says so
// and ends with status 128 + the signal's number (130 for SIGINT and Ctrl+C, 143 for SIGTERM
// and a closed console window). A terminal whose echo a password question had turned off gets
// it back.
#pragma once

#include <string>

namespace jq {

// Installs the handlers; program names the program in the message.
void removePartialFileOnInterrupt(const char* program);
// The file now being written (a host path) and the name the user knows it by. (jqsfx.exe, which
// installs no handlers, has stand-ins of its own: src/shell/win32/runtime.cpp.)
void setPartialFile(const std::string& hostPath, const std::string& shownName);
// Nothing is being written any more.
void clearPartialFile();

// The other way, for files the caller keeps track of: on an interruption, cleanup runs inside
// the handler (it may only remove files and store plain values; on Windows the program's open
// streams are closed before, so that their files can go) and gives the line to write to standard
// error. A signal ignored from the start (nohup, a background job) stays ignored.
void catchInterruptions(const char* (*cleanup)());

// Removes a file; safe inside an interruption handler.
bool removeFileNow(const char* path);

// While one lives, an interruption waits: files are being renamed into place, and the old set
// or the new one must be there, not a mixture.
class InterruptionsHeld {
  public:
    InterruptionsHeld();
    ~InterruptionsHeld();
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
};

}  // namespace jq
