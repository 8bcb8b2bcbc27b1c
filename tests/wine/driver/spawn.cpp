// jqspawn.exe: the program a self-extractor's script runs in the run_and_wait case.
//
// "jqspawn parent DIR [WORDS...]" writes the folder it runs in to DIR\folder.txt and the words it
// was given, each followed by "|", to DIR\arguments.txt; it then starts "jqspawn child DIR"
// without waiting for it and ends at once with status 7. The child waits three seconds (longer than
// the self-extractor would go on trying to remove a folder whose files are in use), then writes
// DIR\child-wrote.txt and ends.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

void writeFile(const std::string& path, const std::string& text) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) ExitProcess(3);
    DWORD written;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    if (__argc < 3) return 2;
    const std::string mode = __argv[1], dir = __argv[2];
    if (mode == "child") {
        Sleep(3000);
        writeFile(dir + "\\child-wrote.txt", "done");
        return 0;
    }
    char folder[MAX_PATH + 1];
    const DWORD n = GetCurrentDirectoryA(sizeof folder, folder);
    writeFile(dir + "\\folder.txt", std::string(folder, n));
    std::string words;
    for (int i = 3; i < __argc; ++i) words += std::string(__argv[i]) + "|";
    writeFile(dir + "\\arguments.txt", words);
    char self[MAX_PATH + 1];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string line = "jqspawn child \"" + dir + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 4;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 7;
}
