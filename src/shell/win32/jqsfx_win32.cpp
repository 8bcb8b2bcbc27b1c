// jqsfx.exe: the Windows self-extractor. Dialogs come from the resource templates; the run itself
// (open, script, extraction, errors) is the shared SelfExtractor.
//
// Run silently (-y or /S), it shows no window at all: the script's presets stand (or the
// destination given on the command line), text dialogs are taken as OK, the overwrite question
// gets No, nobody gives a password or a missing volume, errors end the run with their code
// unseen, and a complete extraction exits with 0.
#include <windows.h>
// windows.h first: the others build on it.
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "crypto/wipe.h"
#include "methods/context/log_table.h"
#include "resources/resource_ids.h"
#include "shell/archive_session.h"
#include "shell/command_line.h"
#include "shell/destination_variables.h"
#include "shell/self_extractor.h"
#include "shell/win32/system_dlls.h"

namespace jq {
namespace {

constexpr UINT kWorkerDone = WM_APP + 1;
// What the main dialog ends with when the script asks for a temporary folder: the run goes on
// without it.
constexpr INT_PTR kRunInTemporaryFolder = 2;

HINSTANCE g_instance;
IMalloc* g_shellMalloc;
// The window that owns every message box: the main dialog, and the extraction dialog while the
// worker runs. Written by one thread before the other reads it.
HWND volatile g_owner;
HWND g_mainDialog;
HWND g_extractionDialog;
SelfExtractor* g_extractor;
MainForm g_form;
// The destination given on the command line, which replaces the script's.
std::optional<std::string> g_givenDestination;

struct TextDialogParams {
    const std::optional<std::string>* text;
    const std::optional<std::string>* title;
};

INT_PTR CALLBACK textDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            auto* p = reinterpret_cast<TextDialogParams*>(lParam);
            if (*p->text) SetDlgItemTextA(dlg, IDC_TEXT, (*p->text)->c_str());
            if (*p->title) SetWindowTextA(dlg, (*p->title)->c_str());
            // The text is read from its start: the caret at the top and nothing selected (the
            // dialog's own choice of focus would select it all and scroll to its end).
            HWND edit = GetDlgItem(dlg, IDC_TEXT);
            SetFocus(edit);
            SendMessageA(edit, EM_SETSEL, 0, 0);
            SendMessageA(edit, EM_SCROLLCARET, 0, 0);
            return FALSE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) EndDialog(dlg, 1);
            if (LOWORD(wParam) == IDCANCEL) EndDialog(dlg, 0);
            return TRUE;
        case WM_CLOSE:
            EndDialog(dlg, 0);
            return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK passwordDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    static char* buffer;
    switch (msg) {
        case WM_INITDIALOG:
            buffer = reinterpret_cast<char*>(lParam);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                GetDlgItemTextA(dlg, IDC_PASSWORD, buffer, static_cast<int>(kPasswordBufferSize));
                // The edit control's own copy goes too.
                SetDlgItemTextA(dlg, IDC_PASSWORD, "");
                EndDialog(dlg, TRUE);
            }
            if (LOWORD(wParam) == IDCANCEL) EndDialog(dlg, FALSE);
            return TRUE;
        case WM_CLOSE:
            EndDialog(dlg, FALSE);
            return TRUE;
    }
    return FALSE;
}

class Win32Frontend final : public ShellFrontend {
  public:
    explicit Win32Frontend(bool silent) : silent_(silent) {}

    void showMessage(const std::string& text) override {
        if (!silent_) MessageBoxA(g_owner, text.c_str(), "Message", MB_OK);
    }
    bool ask(const std::string& text) override {
        return !silent_ &&
               MessageBoxA(g_owner, text.c_str(), "Query", MB_YESNO | MB_ICONQUESTION) == IDYES;
    }
    void showError(const std::string& text) override {
        if (!silent_) MessageBoxA(g_owner, text.c_str(), "Error", MB_OK | MB_ICONERROR);
    }
    bool requestVolume(const std::string& text, const std::string& fileName) override {
        return !silent_ && ShellFrontend::requestVolume(text, fileName);
    }
    int showTextDialog(const std::optional<std::string>& text,
                       const std::optional<std::string>& title) override {
        if (silent_) return 1;  // OK is the dialog's default button
        TextDialogParams p{&text, &title};
        return DialogBoxParamA(g_instance, MAKEINTRESOURCEA(IDD_TEXT), nullptr, textDialogProc,
                               reinterpret_cast<LPARAM>(&p)) == 1
                   ? 1
                   : 0;
    }
    void openDocument(const std::string& target, const std::optional<std::string>& parameters,
                      const std::optional<std::string>& directory) override {
        g_dlls.shellExecute(g_mainDialog, "open", target.c_str(),
                            parameters ? parameters->c_str() : nullptr,
                            directory ? directory->c_str() : nullptr, SW_SHOWNORMAL);
    }
    void exitProcess(int status) override { std::exit(status); }
    bool runAndWait(const ProgramRun& run, const std::string& commandText, int& status,
                    std::string& problem) override;
    bool showPasswordDialog(char (&buffer)[kPasswordBufferSize]) override {
        return !silent_ &&
               DialogBoxParamA(g_instance, MAKEINTRESOURCEA(IDD_PASSWORD), g_owner,
                               passwordDialogProc, reinterpret_cast<LPARAM>(buffer)) == TRUE;
    }
    void endProcess(int status) override { ExitProcess(static_cast<UINT>(status)); }

  private:
    bool silent_;
};

// A variable of the environment, as the system expands it; none when it is not set.
std::optional<std::string> environmentVariable(const std::string& name) {
    SetLastError(ERROR_SUCCESS);
    if (GetEnvironmentVariableA(name.c_str(), nullptr, 0) == 0 &&
        GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
    // A value is at most 32767 characters.
    const std::string reference = "%" + name + "%";
    const DWORD n = ExpandEnvironmentStringsA(reference.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::string value(n, '\0');
    ExpandEnvironmentStringsA(reference.c_str(), value.data(), n);
    value.resize(std::strlen(value.c_str()));
    return value;
}

// The script asks for a temporary folder, and no destination was given on the command line.
bool temporaryRun() {
    return !g_givenDestination && g_extractor->wantsTemporaryFolder();
}

// The form's destination (the script's, or the one given on the command line) with its
// variables expanded; an error ends the run.
bool expandFormDestination() {
    if (g_givenDestination) g_form.destination = *g_givenDestination;
    std::string expanded, problem;
    if (!expandVariables(g_form.destination, environmentVariable, expanded, problem)) {
        g_extractor->failDestination(g_form.destination, problem);
        return false;
    }
    g_form.destination = expanded;
    return true;
}

// What the worker last reported, shown by the dialog's own thread on a timer. The worker never
// waits for the dialog: a message sent to another thread's window waits for that thread (and under
// Wine for a server round trip and a repaint as well), and a run of many small files reports a
// name and two bar positions for each.
struct ReportedProgress {
    CRITICAL_SECTION lock;
    std::string name;         // under lock
    unsigned nameSerial = 0;  // under lock: counts the names reported
    volatile LONG item = 0, total = 0;
};
ReportedProgress g_reported;
constexpr UINT_PTR kProgressTimer = 1;
constexpr UINT kProgressIntervalMs = 40;

// The worker's side: the extraction dialog's two bars and the current file's name.
class DialogProgressView final : public ProgressView {
  public:
    void setItemName(const std::string& name) override {
        EnterCriticalSection(&g_reported.lock);
        g_reported.name = name;
        ++g_reported.nameSerial;
        LeaveCriticalSection(&g_reported.lock);
    }
    void setItemPosition(int position) override { InterlockedExchange(&g_reported.item, position); }
    void setTotalPosition(int position) override {
        InterlockedExchange(&g_reported.total, position);
    }
};

// The dialog's side: brings the controls up to what was last reported.
void showReportedProgress(HWND dlg) {
    static unsigned shownSerial = 0;
    static LONG shownItem = 0, shownTotal = 0;
    std::string name;
    bool renamed = false;
    EnterCriticalSection(&g_reported.lock);
    if (g_reported.nameSerial != shownSerial) {
        shownSerial = g_reported.nameSerial;
        name = g_reported.name;
        renamed = true;
    }
    LeaveCriticalSection(&g_reported.lock);
    if (renamed) SetDlgItemTextA(dlg, IDC_CURRENT_FILE, name.c_str());
    const LONG item = g_reported.item, total = g_reported.total;
    if (item != shownItem) SendDlgItemMessageA(dlg, IDC_ITEM_BAR, PBM_SETPOS, item, 0);
    if (total != shownTotal) SendDlgItemMessageA(dlg, IDC_TOTAL_BAR, PBM_SETPOS, total, 0);
    shownItem = item;
    shownTotal = total;
}

DWORD WINAPI extractionWorker(LPVOID) {
    HWND previousOwner = g_owner;
    g_owner = g_extractionDialog;
    DialogProgressView view;
    g_extractor->extract(&view);  // an error ends the process in there
    g_owner = previousOwner;
    // The dialog is ended by its own thread.
    PostMessageA(g_extractionDialog, kWorkerDone, 0, 0);
    return 0;
}

// A program that the script runs, waited for by a worker while the extraction dialog says what
// runs.
struct ProgramInDialog {
    const ProgramRun* run;
    const std::string* commandText;
    int status = 0;
    std::string problem;
    bool started = false;
};

DWORD WINAPI programWorker(LPVOID parameter) {
    auto* p = static_cast<ProgramInDialog*>(parameter);
    p->started = runProgramAndWait(*p->run, p->status, p->problem);
    PostMessageA(g_extractionDialog, kWorkerDone, 0, 0);
    return 0;
}

// The extraction dialog's look while a program runs: what runs in place of the file's name, the
// upper bar moving to and fro, the lower one full.
void showRunningProgram(HWND dlg, const std::string& commandText) {
    SetWindowTextA(dlg, "Running");
    SetDlgItemTextA(dlg, IDC_EXTRACTING_LABEL, "Running - ");
    SetDlgItemTextA(dlg, IDC_CURRENT_FILE, commandText.c_str());
    HWND bar = GetDlgItem(dlg, IDC_ITEM_BAR);
    SetWindowLongA(bar, GWL_STYLE, GetWindowLongA(bar, GWL_STYLE) | PBS_MARQUEE);
    SendMessageA(bar, PBM_SETMARQUEE, TRUE, 0);
    SendDlgItemMessageA(dlg, IDC_TOTAL_BAR, PBM_SETPOS, ProgressSink::kBarRange, 0);
}

// The extraction dialog, for the extraction (parameter 0) or for a program that runs (a
// ProgramInDialog).
INT_PTR CALLBACK extractionDialogProc(HWND dlg, UINT msg, WPARAM, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            g_extractionDialog = dlg;
            SetDlgItemTextA(dlg, IDC_CURRENT_FILE, "");
            for (int bar : {IDC_ITEM_BAR, IDC_TOTAL_BAR}) {
                SendDlgItemMessageA(dlg, bar, PBM_SETRANGE32, 0, ProgressSink::kBarRange);
                SendDlgItemMessageA(dlg, bar, PBM_SETPOS, 0, 0);
            }
            auto* program = reinterpret_cast<ProgramInDialog*>(lParam);
            if (program)
                showRunningProgram(dlg, *program->commandText);
            else
                SetTimer(dlg, kProgressTimer, kProgressIntervalMs, nullptr);
            HANDLE worker = CreateThread(nullptr, 0, program ? programWorker : extractionWorker,
                                         program, 0, nullptr);
            if (!worker) g_extractor->fail(kErrOutOfMemory);
            CloseHandle(worker);
            return TRUE;
        }
        case WM_TIMER:
            showReportedProgress(dlg);
            return TRUE;
        case kWorkerDone:
            if (KillTimer(dlg, kProgressTimer)) showReportedProgress(dlg);
            EndDialog(dlg, 0);
            return TRUE;
        case WM_COMMAND:
        case WM_CLOSE:
            // Neither Escape nor the close box stops an extraction.
            return TRUE;
    }
    return FALSE;
}

bool Win32Frontend::runAndWait(const ProgramRun& run, const std::string& commandText, int& status,
                               std::string& problem) {
    if (silent_) return runProgramAndWait(run, status, problem);
    ProgramInDialog program{&run, &commandText, 0, {}, false};
    DialogBoxParamA(g_instance, MAKEINTRESOURCEA(IDD_EXTRACTING), g_owner, extractionDialogProc,
                    reinterpret_cast<LPARAM>(&program));
    status = program.status;
    problem = program.problem;
    return program.started;
}

void browseForDestination(HWND dlg) {
    LPITEMIDLIST root = nullptr;
    if (FAILED(g_dlls.shGetSpecialFolderLocation(dlg, CSIDL_DRIVES, &root)) || !root) return;
    char* buffer = g_shellMalloc ? static_cast<char*>(g_shellMalloc->Alloc(MAX_PATH)) : nullptr;
    if (buffer) {
        BROWSEINFOA bi = {};
        bi.hwndOwner = dlg;
        bi.pidlRoot = root;
        bi.pszDisplayName = buffer;
        bi.lpszTitle = kBrowseTitle;
        bi.ulFlags = BIF_RETURNONLYFSDIRS;
        if (LPITEMIDLIST chosen = g_dlls.shBrowseForFolder(&bi)) {
            if (g_dlls.shGetPathFromIDList(chosen, buffer)) {
                SetDlgItemTextA(dlg, IDC_DESTINATION, buffer);
            }
            g_shellMalloc->Free(chosen);
        }
        g_shellMalloc->Free(buffer);
    }
    if (g_shellMalloc) g_shellMalloc->Free(root);
}

std::string ownPath;

INT_PTR CALLBACK mainDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG: {
            g_owner = g_mainDialog = dlg;
            if (!g_extractor->open(ownPath, g_form)) return TRUE;
            const bool temporary = temporaryRun();
            if (!temporary && !expandFormDestination()) return TRUE;
            SetDlgItemTextA(dlg, IDC_DESTINATION, g_form.destination.c_str());
            CheckDlgButton(dlg, IDC_OVERWRITE, g_form.overwrite ? BST_CHECKED : BST_UNCHECKED);
            CheckDlgButton(dlg, IDC_FULL_PATHS, g_form.fullPaths ? BST_CHECKED : BST_UNCHECKED);
            if (g_form.title) SetWindowTextA(dlg, g_form.title->c_str());
            g_extractor->runInitEvent();
            // Ended before it is first shown: the destination is nobody's choice.
            if (temporary) EndDialog(dlg, kRunInTemporaryFolder);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_GO: {
                    char text[4000];
                    GetDlgItemTextA(dlg, IDC_DESTINATION, text, 4000);
                    g_form.destination = text;
                    g_form.overwrite = IsDlgButtonChecked(dlg, IDC_OVERWRITE) == BST_CHECKED;
                    g_form.fullPaths = IsDlgButtonChecked(dlg, IDC_FULL_PATHS) == BST_CHECKED;
                    g_extractor->takeChoices(g_form);
                    DialogBoxParamA(g_instance, MAKEINTRESOURCEA(IDD_EXTRACTING), dlg,
                                    extractionDialogProc, 0);
                    MessageBoxA(dlg, kFinishedText, "Message", MB_OK);
                    g_extractor->runFinishedEvent();
                    g_extractor->finish();
                    EndDialog(dlg, 0);
                    return TRUE;
                }
                case IDCANCEL:
                    EndDialog(dlg, 0);
                    return TRUE;
                case IDC_ABOUT:
                    MessageBoxA(dlg, aboutText().c_str(), "About", MB_OK);
                    return TRUE;
                case IDC_BROWSE:
                    browseForDestination(dlg);
                    return TRUE;
            }
            return FALSE;
        case WM_CLOSE:
            EndDialog(dlg, 0);
            return TRUE;
    }
    return FALSE;
}

}  // namespace

void outOfMemory() {
    if (g_extractor) g_extractor->fail(kErrOutOfMemory);
    ExitProcess(static_cast<UINT>(kErrOutOfMemory));
}

namespace {

// The run without a window: what the main dialog and Go would do, the presets standing.
// An error ends the process where it happens, with its code.
int runSilently() {
    if (!g_extractor->open(ownPath, g_form)) return kUsageStatus;
    const bool temporary = temporaryRun();
    if (!temporary && !expandFormDestination()) return kUsageStatus;
    g_extractor->runInitEvent();
    if (temporary) {
        if (!g_extractor->takeTemporaryFolder(g_form)) return kUsageStatus;
    } else {
        g_extractor->takeChoices(g_form);
    }
    if (!g_extractor->extract(nullptr)) return kUsageStatus;
    g_extractor->runFinishedEvent();
    g_extractor->finish();
    return g_extractor->exitStatus(kUnattendedExitStatus);
}

// After the main dialog ended unseen: into the temporary folder behind the extraction dialog, no
// "Finished" (there is nothing to look at there), then the "finished" event, which runs what the
// archive carries.
int runInTemporaryFolder() {
    g_owner = g_mainDialog = nullptr;
    if (!g_extractor->takeTemporaryFolder(g_form)) return kUsageStatus;
    DialogBoxParamA(g_instance, MAKEINTRESOURCEA(IDD_EXTRACTING), nullptr, extractionDialogProc, 0);
    g_extractor->runFinishedEvent();
    g_extractor->finish();
    return g_extractor->exitStatus(kNormalExitStatus);
}

// The command line's own answers: the list of options (-?), or what is wrong with the line (a
// fault, or a word that is no option in a silent run), in a box unless silent.
int commandLineBox(const SfxCommandLine& line) {
    const bool fault = !line.error.empty() || !line.help;
    if (!line.silent) {
        const std::string text = line.error.empty() ? std::string(kSfxOptionsText)
                                                    : line.error + "\n\n" + kSfxOptionsText;
        MessageBoxA(nullptr, text.c_str(), kMainCaption, MB_OK | (fault ? MB_ICONERROR : 0));
    }
    return fault ? kUsageStatus : kHelpStatus;
}

}  // namespace

}  // namespace jq

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    using namespace jq;
    loadSystemDlls();  // before anything else can load a DLL
    g_instance = instance;
    g_dlls.shGetMalloc(&g_shellMalloc);

    // The own executable: the command line's first word, made absolute. The options follow it.
    const char* commandLine = GetCommandLineA();
    SfxCommandLine line = parseSfxCommandLine(argumentsOfCommandLine(commandLine));
    if (!line.error.empty() || line.help || (line.silent && !line.stray.empty())) {
        if (line.password) secureWipe(line.password->data(), line.password->size());
        return commandLineBox(line);
    }
    g_givenDestination = line.destination;
    std::string word = firstWordOfCommandLine(commandLine);
    char full[4000];
    DWORD n = word.empty() ? 0 : GetFullPathNameA(word.c_str(), sizeof full, full, nullptr);
    ownPath = withExeExtension(n > 0 && n < sizeof full ? std::string(full, n) : word);

    g_dlls.initCommonControls();
    fillLogTable();

    Win32Frontend frontend(line.silent);
    SelfExtractor extractor(frontend);
    if (line.password) {
        // The archive's key set-up takes it (and wipes it) in place of the password dialog.
        extractor.options().password = *line.password;
        secureWipe(line.password->data(), line.password->size());
    }
    std::unique_ptr<ArchiveSession> session =
        makeArchiveSession(extractor.options(), extractor.messages());
    extractor.setArchive(session.get());
    g_extractor = &extractor;

    InitializeCriticalSection(&g_reported.lock);
    if (line.silent) return runSilently();
    if (DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, mainDialogProc, 0) ==
        kRunInTemporaryFolder)
        return runInTemporaryFolder();
    // A run that no error ended exits with 1, not 0, unless the script ran a program.
    return extractor.exitStatus(kNormalExitStatus);
}
