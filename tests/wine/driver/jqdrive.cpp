// jqdrive.exe: drives a self-extractor through its dialogs, the way Windows UI automation does,
// for the end-to-end tests under Wine.
//
// Usage: jqdrive.exe STEPS-FILE. Each line of the file is one step (blank lines and lines
// starting with ';' are skipped). In texts, {n} stands for a line feed, {r} for a carriage
// return and {env:NAME} for the value of the environment variable NAME (which the program under
// test inherits).
//   run COMMAND-LINE      start the program under test (the current directory is inherited)
//   wait CAPTION          wait for a visible window of that program with this caption; it
//                         becomes the current window
//   gone CAPTION          wait until no window of the program has this caption
//   absent CAPTION MS     fail if such a window shows up within MS milliseconds
//   quiet                 wait for the program to end; fail if any window of it shows up
//   caption TEXT          the current window's caption must be TEXT
//   text ID TEXT          control ID's text must be TEXT
//   msg TEXT              the message box's text must be TEXT
//   msghas TEXT           the message box's text must hold TEXT
//   check ID 0|1          check box ID must be unchecked (0) or checked (1)
//   set ID TEXT           sets control ID's text
//   tick ID 0|1           unchecks or checks check box ID
//   click ID              presses button ID (the command is posted, as a click would)
//   close                 the close box (WM_CLOSE)
//   bar ID POS            progress bar ID must stand at POS
//   range ID LOW HIGH     progress bar ID must have this range
//   waittext ID TEXT      wait until control ID's text is TEXT
//   style ID MASK VALUE   control ID's style, masked with MASK, must be VALUE (both hexadecimal)
//   focus ID              control ID of the current window must have the keyboard focus
//   sel ID START END      edit control ID's selection must run from START to END
//   topline ID N          edit control ID must show its line N (from 0) as its first line
//   minlines ID N         edit control ID must show its text in at least N lines (wrapped
//                         lines counted)
//   exists PATH           a file or folder of that name must be there now
//   missing PATH          nothing of that name may be there now
//   shot FILE             saves the current window as a 24-bit BMP file
//   sleep MS
//   patience SECONDS      how long later waits may take (30 seconds until this step)
//   exit STATUS           wait for the program to end; its exit status must be STATUS
// A failing step prints the reason, ends the program under test and makes jqdrive exit with 2.
#include <windows.h>
// windows.h first: commctrl.h builds on it.
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

PROCESS_INFORMATION g_child = {};
HWND g_current = nullptr;
HWND g_dismissed = nullptr;  // the window the last click or close went to
int g_line = 0;
DWORD g_timeoutMs = 30000;  // how long a wait may take

std::string windowText(HWND w);
BOOL CALLBACK longestStatic(HWND w, LPARAM lp);

BOOL CALLBACK describeWindow(HWND w, LPARAM) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == g_child.dwProcessId && IsWindowVisible(w)) {
        std::string text;
        EnumChildWindows(w, longestStatic, reinterpret_cast<LPARAM>(&text));
        std::printf("  window '%s': %s\n", windowText(w).c_str(), text.c_str());
    }
    return TRUE;
}

[[noreturn]] void failStep(const std::string& why) {
    std::printf("FAIL (step line %d): %s\n", g_line, why.c_str());
    if (g_child.hProcess) EnumWindows(describeWindow, 0);
    std::fflush(stdout);
    if (g_child.hProcess) TerminateProcess(g_child.hProcess, 99);
    std::exit(2);
}

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 3, "{n}") == 0) {
            out += '\n';
            i += 2;
        } else if (s.compare(i, 3, "{r}") == 0) {
            out += '\r';
            i += 2;
        } else if (s.compare(i, 5, "{env:") == 0 && s.find('}', i) != std::string::npos) {
            const size_t end = s.find('}', i);
            char value[4096] = "";
            GetEnvironmentVariableA(s.substr(i + 5, end - i - 5).c_str(), value, sizeof value);
            out += value;
            i = end;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string visible(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "{n}";
        else if (c == '\r')
            out += "{r}";
        else
            out += c;
    }
    return out;
}

// The text of a window of the program under test (WM_GETTEXT reaches into its process, which
// GetWindowText does not do for controls).
std::string windowText(HWND w) {
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutA(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &n)) return "";
    std::string s(static_cast<size_t>(n) + 1, '\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutA(w, WM_GETTEXT, n + 1, reinterpret_cast<LPARAM>(s.data()), SMTO_ABORTIFHUNG,
                        5000, &got);
    s.resize(std::strlen(s.c_str()));
    return s;
}

struct Search {
    DWORD pid;
    const std::string* caption;
    HWND skip;
    HWND found;
};

BOOL CALLBACK findTopLevel(HWND w, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (w != s->skip && pid == s->pid && IsWindowVisible(w) && windowText(w) == *s->caption) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

HWND findWindow(const std::string& caption, HWND skip = nullptr) {
    Search s{g_child.dwProcessId, &caption, skip, nullptr};
    EnumWindows(findTopLevel, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

BOOL CALLBACK findAnyVisible(HWND w, LPARAM lp) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == g_child.dwProcessId && IsWindowVisible(w)) {
        *reinterpret_cast<HWND*>(lp) = w;
        return FALSE;
    }
    return TRUE;
}

bool childEnded() {
    return g_child.hProcess && WaitForSingleObject(g_child.hProcess, 0) == WAIT_OBJECT_0;
}

// A click or close only posts its message, so the window it was sent to may still be there for
// a moment; dismissed names it, and a wait takes another window of the same caption (a second
// message box) before it, unless only that one is still there after two seconds.
HWND waitFor(const std::string& caption, HWND dismissed) {
    for (DWORD waited = 0; waited < g_timeoutMs; waited += 50) {
        HWND w = findWindow(caption, dismissed);
        if (!w && waited >= 2000) w = findWindow(caption);
        if (w) {
            Sleep(150);  // let it finish its initialisation and paint
            return w;
        }
        if (childEnded()) {
            DWORD status = 0;
            GetExitCodeProcess(g_child.hProcess, &status);
            failStep("program ended (status " + std::to_string(static_cast<int>(status)) +
                     ") while waiting for window '" + caption + "'");
        }
        Sleep(50);
    }
    failStep("no window '" + caption + "'");
}

HWND control(int id) {
    if (!g_current) failStep("no current window");
    HWND c = GetDlgItem(g_current, id);
    if (!c) failStep("no control " + std::to_string(id));
    return c;
}

BOOL CALLBACK longestStatic(HWND w, LPARAM lp) {
    char cls[32];
    GetClassNameA(w, cls, sizeof cls);
    auto* best = reinterpret_cast<std::string*>(lp);
    if (lstrcmpiA(cls, "Static") == 0) {
        std::string t = windowText(w);
        if (t.size() > best->size()) *best = t;
    }
    return TRUE;
}

void expectEqual(const std::string& what, const std::string& got, const std::string& expected) {
    if (got != expected)
        failStep(what + ": got '" + visible(got) + "', expected '" + visible(expected) + "'");
}

// The number control id answers to msg (sent without arguments) must be expected.
void expectReply(const std::string& what, int id, UINT msg, const std::string& expected) {
    expectEqual(what, std::to_string(SendMessageA(control(id), msg, 0, 0)), expected);
}

void screenshot(const std::string& file) {
    if (!g_current) failStep("no current window");
    // On top and freshly painted, frame included, before the screen is read.
    SetForegroundWindow(g_current);
    RedrawWindow(g_current, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(400);
    RECT r;
    GetWindowRect(g_current, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject(mem, old);
    BITMAPINFOHEADER bi = {};
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    bi.biHeight = h;
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    bi.biCompression = BI_RGB;
    int stride = ((w * 3 + 3) / 4) * 4;
    std::vector<char> pixels(static_cast<size_t>(stride) * h);
    GetDIBits(mem, bmp, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    BITMAPFILEHEADER fh = {};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi;
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) failStep("cannot write " + file);
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&bi, sizeof bi, 1, f);
    std::fwrite(pixels.data(), 1, pixels.size(), f);
    std::fclose(f);
}

// Splits "ID rest" into the number and the rest of the line.
int idAndRest(const std::string& args, std::string& rest) {
    size_t sp = args.find(' ');
    rest = sp == std::string::npos ? "" : args.substr(sp + 1);
    return std::atoi(args.c_str());
}

void step(const std::string& cmd, const std::string& args) {
    std::string rest;
    if (cmd == "run") {
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        std::string line = args;
        if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &g_child))
            failStep("cannot start " + args);
    } else if (cmd == "patience") {
        g_timeoutMs = static_cast<DWORD>(std::atoi(args.c_str())) * 1000;
    } else if (cmd == "wait") {
        g_current = waitFor(unescape(args), g_dismissed);
        g_dismissed = nullptr;
    } else if (cmd == "gone") {
        for (DWORD waited = 0; findWindow(unescape(args)); waited += 50) {
            if (waited > g_timeoutMs) failStep("window '" + args + "' stays");
            Sleep(50);
        }
    } else if (cmd == "absent") {
        size_t sp = args.rfind(' ');
        std::string caption = unescape(args.substr(0, sp));
        DWORD ms = static_cast<DWORD>(std::atoi(args.c_str() + sp + 1));
        for (DWORD waited = 0; waited < ms && !childEnded(); waited += 50) {
            if (findWindow(caption)) failStep("window '" + caption + "' showed up");
            Sleep(50);
        }
    } else if (cmd == "quiet") {
        for (DWORD waited = 0; !childEnded(); waited += 20) {
            if (waited > g_timeoutMs) failStep("program does not end");
            HWND shown = nullptr;
            EnumWindows(findAnyVisible, reinterpret_cast<LPARAM>(&shown));
            if (shown) failStep("window '" + windowText(shown) + "' showed up");
            Sleep(20);
        }
    } else if (cmd == "caption") {
        expectEqual("caption", windowText(g_current), unescape(args));
    } else if (cmd == "text") {
        int id = idAndRest(args, rest);
        expectEqual("text of " + std::to_string(id), windowText(control(id)), unescape(rest));
    } else if (cmd == "msg") {
        std::string text;
        EnumChildWindows(g_current, longestStatic, reinterpret_cast<LPARAM>(&text));
        expectEqual("message", text, unescape(args));
    } else if (cmd == "msghas") {
        // The message holds this text (for messages with figures of the moment in them).
        std::string text;
        EnumChildWindows(g_current, longestStatic, reinterpret_cast<LPARAM>(&text));
        if (text.find(unescape(args)) == std::string::npos)
            failStep("message: got '" + visible(text) + "', which lacks '" + args + "'");
    } else if (cmd == "check") {
        int id = idAndRest(args, rest);
        int state = SendMessageA(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
        expectEqual("check box " + std::to_string(id), std::to_string(state), rest);
    } else if (cmd == "set") {
        int id = idAndRest(args, rest);
        SetWindowTextA(control(id), unescape(rest).c_str());
    } else if (cmd == "tick") {
        int id = idAndRest(args, rest);
        SendMessageA(control(id), BM_SETCHECK,
                     std::atoi(rest.c_str()) ? BST_CHECKED : BST_UNCHECKED, 0);
    } else if (cmd == "click") {
        int id = std::atoi(args.c_str());
        HWND c = GetDlgItem(g_current, id);
        PostMessageA(g_current, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(c));
        g_dismissed = g_current;
    } else if (cmd == "close") {
        PostMessageA(g_current, WM_CLOSE, 0, 0);
        g_dismissed = g_current;
    } else if (cmd == "bar") {
        int id = idAndRest(args, rest);
        expectReply("bar " + std::to_string(id), id, PBM_GETPOS, rest);
    } else if (cmd == "range") {
        int id = idAndRest(args, rest);
        // The return values, not a PBRANGE: a pointer does not reach the other process.
        LRESULT low = SendMessageA(control(id), PBM_GETRANGE, TRUE, 0);
        LRESULT high = SendMessageA(control(id), PBM_GETRANGE, FALSE, 0);
        expectEqual("range of " + std::to_string(id),
                    std::to_string(low) + " " + std::to_string(high), rest);
    } else if (cmd == "waittext") {
        int id = idAndRest(args, rest);
        const std::string expected = unescape(rest);
        for (DWORD waited = 0; windowText(control(id)) != expected; waited += 50) {
            if (waited > g_timeoutMs)
                expectEqual("text of " + std::to_string(id), windowText(control(id)), expected);
            Sleep(50);
        }
    } else if (cmd == "style") {
        int id = idAndRest(args, rest);
        char* end = nullptr;
        const unsigned long mask = std::strtoul(rest.c_str(), &end, 16);
        const unsigned long want = std::strtoul(end, nullptr, 16);
        const unsigned long style = static_cast<DWORD>(GetWindowLongA(control(id), GWL_STYLE));
        char got[32], expected[32];
        std::snprintf(got, sizeof got, "%#lx", style & mask);
        std::snprintf(expected, sizeof expected, "%#lx", want);
        expectEqual(
            "style of " + std::to_string(id) + " under mask " + rest.substr(0, rest.find(' ')), got,
            expected);
    } else if (cmd == "focus") {
        HWND c = control(std::atoi(args.c_str()));
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(g_current, nullptr), &info);
        if (info.hwndFocus != c) {
            char got[16];
            std::snprintf(got, sizeof got, "%d", info.hwndFocus ? GetDlgCtrlID(info.hwndFocus) : 0);
            expectEqual("control with the focus", got, args);
        }
    } else if (cmd == "sel") {
        int id = idAndRest(args, rest);
        // The return value, not the two DWORDs: pointers do not reach the other process.
        DWORD sel = static_cast<DWORD>(SendMessageA(control(id), EM_GETSEL, 0, 0));
        expectEqual("selection of " + std::to_string(id),
                    std::to_string(LOWORD(sel)) + " " + std::to_string(HIWORD(sel)), rest);
    } else if (cmd == "topline") {
        int id = idAndRest(args, rest);
        expectReply("first visible line of " + std::to_string(id), id, EM_GETFIRSTVISIBLELINE,
                    rest);
    } else if (cmd == "minlines") {
        int id = idAndRest(args, rest);
        LRESULT lines = SendMessageA(control(id), EM_GETLINECOUNT, 0, 0);
        if (lines < std::atoi(rest.c_str()))
            failStep("edit control " + std::to_string(id) + " shows " + std::to_string(lines) +
                     " lines, expected at least " + rest);
    } else if (cmd == "exists" || cmd == "missing") {
        // A file or folder is there (or not) at this moment: right after an "exit" step, what
        // the program left behind when it ended.
        const bool there = GetFileAttributesA(unescape(args).c_str()) != INVALID_FILE_ATTRIBUTES;
        if (there != (cmd == "exists")) failStep(args + (there ? " is there" : " is not there"));
    } else if (cmd == "shot") {
        screenshot(args);
    } else if (cmd == "sleep") {
        Sleep(static_cast<DWORD>(std::atoi(args.c_str())));
    } else if (cmd == "exit") {
        if (WaitForSingleObject(g_child.hProcess, g_timeoutMs) != WAIT_OBJECT_0)
            failStep("program does not end");
        DWORD status = 0;
        GetExitCodeProcess(g_child.hProcess, &status);
        expectEqual("exit status", std::to_string(static_cast<int>(status)), args);
    } else {
        failStep("unknown step '" + cmd + "'");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: jqdrive STEPS-FILE\n");
        return 2;
    }
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::printf("cannot read %s\n", argv[1]);
        return 2;
    }
    std::string all;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
    std::fclose(f);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        ++g_line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        size_t sp = line.find(' ');
        std::string cmd = line.substr(0, sp);
        std::string args = sp == std::string::npos ? "" : line.substr(sp + 1);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        step(cmd, args);
    }
    std::printf("PASS\n");
    return 0;
}
