// Loading the common controls and the shell from the system folder (system_dlls.h).
#include "shell/win32/system_dlls.h"

#include <cstring>
#include <initializer_list>

namespace jq {

SystemDlls g_dlls;

namespace {

// Whether the search of the whole process is restricted to the system folder. Without
// SetDefaultDllDirectories (Windows 7 and older before their 2011 update) it cannot be: the DLLs
// are then loaded by full path instead, and the DLLs they load are looked for in the system
// folder first.
bool g_searchRestricted = false;

void restrictDllSearch() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    using SetDefaultDirectories = BOOL(WINAPI*)(DWORD);
    using SetDirectory = BOOL(WINAPI*)(LPCSTR);
    // Cast through the generic function type: the real signatures are only known here.
    if (auto set = reinterpret_cast<SetDefaultDirectories>(
            reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetDefaultDllDirectories")))) {
        g_searchRestricted = set(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
    }
    if (g_searchRestricted) return;
    // At least the current folder (often the download folder too) leaves the search.
    if (auto set = reinterpret_cast<SetDirectory>(
            reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetDllDirectoryA")))) {
        set("");
    }
}

// The message box, then the end of the process. The parts are the program's own names, far
// shorter than the message's room.
[[noreturn]] void cannotStart(std::initializer_list<const char*> parts, UINT status) {
    char message[300] = "jqsfx cannot start: ";
    for (const char* part : parts) {
        std::strncat(message, part, sizeof message - std::strlen(message) - 1);
    }
    MessageBoxA(nullptr, message, "Error", MB_OK | MB_ICONERROR);
    ExitProcess(status);
}

HMODULE loadFromSystemFolder(const char* name) {
    HMODULE dll = nullptr;
    if (g_searchRestricted) {
        // Side-by-side redirection still applies: the manifest's common controls 6 are loaded.
        dll = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    } else {
        char path[MAX_PATH];
        const UINT n = GetSystemDirectoryA(path, MAX_PATH);
        const size_t length = std::strlen(name);
        if (n > 0 && n + 1 + length < MAX_PATH) {
            path[n] = '\\';
            std::memcpy(path + n + 1, name, length + 1);
            // The altered search: what this DLL imports is looked for beside it, not beside us.
            // A full path is not redirected side by side: these are the system folder's common
            // controls, whose InitCommonControls is enough; the dialogs' controls of version 6
            // are still had through the manifest's activation context.
            dll = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
    }
    return dll;
}

HMODULE load(const char* name) {
    HMODULE dll = loadFromSystemFolder(name);
    if (!dll) {
        cannotStart({name, " could not be loaded from the system folder."}, kDllNotFoundStatus);
    }
    return dll;
}

template <typename Function>
void lookUp(HMODULE dll, const char* dllName, const char* name, Function& out) {
    FARPROC found = GetProcAddress(dll, name);
    if (!found) {
        cannotStart({"the function ", name, " is missing from ", dllName, "."},
                    kEntryPointNotFoundStatus);
    }
    out = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

}  // namespace

void loadSystemDlls() {
    restrictDllSearch();
    // The theme DLL is loaded by name by the common controls once they draw, a load that not
    // every loader restricts as asked (nor can it be restricted where the search could not be):
    // loaded here first from the system folder, it is found already loaded then. Not every
    // Windows has it, so its absence is no error.
    loadFromSystemFolder("uxtheme.dll");
    HMODULE controls = load("comctl32.dll");
    lookUp(controls, "comctl32.dll", "InitCommonControls", g_dlls.initCommonControls);
    HMODULE shell = load("shell32.dll");
    lookUp(shell, "shell32.dll", "SHGetMalloc", g_dlls.shGetMalloc);
    lookUp(shell, "shell32.dll", "SHGetSpecialFolderLocation", g_dlls.shGetSpecialFolderLocation);
    lookUp(shell, "shell32.dll", "SHBrowseForFolderA", g_dlls.shBrowseForFolder);
    lookUp(shell, "shell32.dll", "SHGetPathFromIDListA", g_dlls.shGetPathFromIDList);
    lookUp(shell, "shell32.dll", "ShellExecuteA", g_dlls.shellExecute);
}

}  // namespace jq
