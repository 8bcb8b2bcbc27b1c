// The DLLs jqsfx.exe does not import: they are loaded at run time, and only from the system
// folder.
//
// A self-extractor is usually started from a download folder, where anyone's DLL may lie beside
// it. Windows takes the DLLs it knows (kernel32, user32, msvcrt and the like) from its own folder
// whatever the program's folder holds; every other DLL a program imports, and every DLL those
// load in turn, is looked for in the program's folder first, before WinMain can do anything
// about it. So jqsfx.exe imports only those known DLLs, and WinMain first restricts the search
// to the system folder and then loads the common controls and the shell itself.
#pragma once

#include <windows.h>
// windows.h first: the others build on it.
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

namespace jq {

// Exit statuses of a run that could not load a DLL or a function of it: the statuses Windows
// itself ends a program with when one it imports is missing.
inline constexpr UINT kDllNotFoundStatus = 0xC0000135;
inline constexpr UINT kEntryPointNotFoundStatus = 0xC0000139;

// The functions of the loaded DLLs that the program calls.
struct SystemDlls {
    decltype(&::InitCommonControls) initCommonControls = nullptr;
    decltype(&::SHGetMalloc) shGetMalloc = nullptr;
    decltype(&::SHGetSpecialFolderLocation) shGetSpecialFolderLocation = nullptr;
    decltype(&::SHBrowseForFolderA) shBrowseForFolder = nullptr;
    decltype(&::SHGetPathFromIDListA) shGetPathFromIDList = nullptr;
    decltype(&::ShellExecuteA) shellExecute = nullptr;
};

// Filled by loadSystemDlls.
extern SystemDlls g_dlls;

// Restricts the DLL search of the whole process to the system folder, then loads the DLLs and
// looks up every function of g_dlls. The first thing WinMain does. A DLL or function that cannot
// be had ends the process: a message box names it, then the exit status is kDllNotFoundStatus or
// kEntryPointNotFoundStatus.
void loadSystemDlls();

}  // namespace jq
