// The Windows side of running a program and waiting for it: the program starts suspended, joins
// a job object of its own (and with it everything it starts), and the wait ends when the job has
// no process left.
#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

#include "platform/run_program.h"
#include "platform/system_error.h"

namespace jq {

namespace {

HANDLE volatile g_job = nullptr;

std::string systemFolder() {
    char folder[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryA(folder, sizeof folder);
    return n > 0 && n <= MAX_PATH ? std::string(folder, n) : "";
}

bool endsWithNoCase(const std::string& text, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && lstrcmpiA(text.c_str() + text.size() - n, suffix) == 0;
}

}  // namespace

bool runProgramAndWait(const ProgramRun& run, int& status, std::string& problem) {
    const std::string system = systemFolder();
    std::string program = run.program;
    // A bare name: the system's own program of that name, never one beside the self-extractor.
    if (program.find_first_of("\\/:") == std::string::npos) program = system + "\\" + program;
    std::string application = program;
    std::string commandLine = windowsCommandLine(program, run.arguments);
    if (endsWithNoCase(program, ".bat") || endsWithNoCase(program, ".cmd")) {
        // /s: the command interpreter takes what is between the outer quotes as it stands.
        application = system + "\\cmd.exe";
        commandLine = "cmd.exe /d /s /c \"" + commandLine + "\"";
    }
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');

    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(application.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, run.directory.c_str(), &startup, &process)) {
        problem = systemErrorText(GetLastError());
        if (job) CloseHandle(job);
        return false;
    }
    // Where the job cannot be had (an older system, inside a job that forbids another), only the
    // program itself is waited for.
    const bool inJob = job && AssignProcessToJobObject(job, process.hProcess);
    if (inJob) g_job = job;
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    while (inJob) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                       nullptr) ||
            info.ActiveProcesses == 0)
            break;
        Sleep(50);
    }
    g_job = nullptr;
    if (job) CloseHandle(job);
    status = static_cast<int>(code);
    return true;
}

void stopRunningProgram() {
    if (HANDLE job = g_job) TerminateJobObject(job, ERROR_CANCELLED);
}

}  // namespace jq

#endif  // _WIN32
