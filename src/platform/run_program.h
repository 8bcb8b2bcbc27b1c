// Running a program and waiting for it, and for everything it started, before going on: what a
// self-extractor does with an installer it carries.
#pragma once

#include <string>
#include <vector>

namespace jq {

struct ProgramRun {
    // A path of the host, or a bare name (no separator), which is looked for in the system's
    // own folders: on Windows the system folder, on POSIX the folders of $PATH.
    std::string program;
    std::vector<std::string> arguments;  // each one passed as one argument
    std::string directory;               // the working directory, a path of the host
};

// Starts the program and waits until it and every process it started (and they in turn) have
// ended: on Windows they run in a job object; on POSIX in a process group of their own (which
// gets the terminal while it runs), with this process as the reaper of those they leave behind.
// True with the program's exit status (on POSIX, 128 + the signal's number when a signal ended
// it); false with the system's reason when it could not be started. A batch file (.bat, .cmd)
// runs through the system's command interpreter on Windows.
bool runProgramAndWait(const ProgramRun& run, int& status, std::string& problem);

// For an interruption handler: the processes of the running program are asked to end (POSIX:
// SIGTERM to its process group, and a short wait for them; Windows: the job is ended). Nothing
// when none runs.
void stopRunningProgram();

// The command line that starts program with arguments on Windows: each word quoted where it
// needs it (a blank or a double quote in it, or nothing at all), with backslashes doubled before
// a quote, so that the C runtime's reading of a command line gives back exactly these words.
std::string windowsCommandLine(const std::string& program,
                               const std::vector<std::string>& arguments);

}  // namespace jq
