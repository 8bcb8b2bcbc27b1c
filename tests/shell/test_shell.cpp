/*
 * Checks the self-extractor's start, its run and the programs it launches. Small tables cover the
 * command line, destination paths and form presets. The run tests drive a SelfExtractor through
 * open, the init event, the user's choices, extraction and the finished event, with a fake archive
 * below it and a recording frontend above, and compare the log. The RunProgram tests mostly work
 * on the real system: they start shells and create and delete folders, so those that do are built
 * only outside Windows.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "extract/paths.h"
#include "platform/run_folder.h"
#include "platform/run_program.h"
#include "shell/self_extractor.h"

namespace jq {
namespace {

// Quotes are dropped and protect the spaces between them, even in the middle of a word: ab"c d" e
// gives "abc d". A missing closing quote takes the rest of the line, and a leading space ends the
// word at once, which gives an empty one.
TEST(ShellEntry, FirstWordOfTheCommandLine) {
    struct {
        const char* line;
        const char* word;
    } cases[] = {
        {"\"C:\\Program Files\\setup.exe\" /x", "C:\\Program Files\\setup.exe"},
        {"C:\\Program Files\\setup.exe /x", "C:\\Program"},
        {"setup.exe", "setup.exe"},
        {"", ""},
        {" setup.exe", ""},
        {"ab\"c d\" e", "abc d"},
        {"\"unterminated path", "unterminated path"},
    };
    for (const auto& c : cases) EXPECT_EQ(firstWordOfCommandLine(c.line), c.word) << c.line;
}

// Only a dot after the last separator counts, with either kind of slash, so the dots in "dl.d" and
// "x.y" don't stop the addition. A name that ends in a dot counts as having an extension.
TEST(ShellEntry, ExeIsAppendedOnlyWithoutAnExtension) {
    EXPECT_EQ(withExeExtension("C:\\dl\\setup"), "C:\\dl\\setup.exe");
    EXPECT_EQ(withExeExtension("C:\\dl.d\\setup"), "C:\\dl.d\\setup.exe");
    EXPECT_EQ(withExeExtension("/tmp/x.y/setup"), "/tmp/x.y/setup.exe");
    EXPECT_EQ(withExeExtension("C:\\dl\\setup.bin"), "C:\\dl\\setup.bin");
    EXPECT_EQ(withExeExtension("setup."), "setup.");
}

// The first row shows the form's own defaults, which stay when the script defines nothing. "yes"
// and the value names match in any letter case.
TEST(ShellEntry, ScriptValuesPresetTheMainForm) {
    struct {
        const char* script;
        const char* destination;
        bool overwrite, fullPaths;
        const char* title;
    } cases[] = {
        {"", "c:\\temp", false, true, nullptr},
        {"define overwrite YeS\r\ndefine paths FULL\r\n", "c:\\temp", true, true, nullptr},
        {"define overwrite no\r\ndefine paths flat\r\n", "c:\\temp", false, false, nullptr},
        {"define destination \"D:\\My Files\"\r\ndefine TITLE \"Setup 2\"\r\n", "D:\\My Files",
         false, true, "Setup 2"},
    };
    for (const auto& c : cases) {
        ScriptTable script;
        script.parseScript(c.script);
        // A new form for each row, because presets write only what the script defines and older
        // settings would stay.
        MainForm form;
        presetMainForm(script, form);
        EXPECT_EQ(form.destination, c.destination) << c.script;
        EXPECT_EQ(form.overwrite, c.overwrite) << c.script;
        EXPECT_EQ(form.fullPaths, c.fullPaths) << c.script;
        EXPECT_EQ(form.title.value_or("<none>"), c.title ? c.title : "<none>") << c.script;
    }
    // An overwrite value that is not "yes" clears a box that was checked.
    ScriptTable script;
    script.parseScript("define overwrite 1\r\n");
    MainForm form;
    // Starts checked: with the default of false, clearing the box would look the same as leaving
    // it alone.
    form.overwrite = true;
    presetMainForm(script, form);
    EXPECT_FALSE(form.overwrite);
}

// A drive, a leading slash, a device prefix or a server with its share is cut off and the rest
// goes below ".". There ".." can't climb out: in "\a\..\..\b\.\c" the first ".." removes "a", the
// second finds nothing to remove and "." is dropped, which leaves "./b/c". A destination that was
// relative from the start keeps its "..", and percent signs are left alone.
TEST(ShellEntry, WindowsDestinationsStayBelowTheCurrentDirectory) {
    struct {
        const char* windows;
        const char* host;
    } cases[] = {
        {"C:\\MyApp", "./MyApp"},
        {"c:/MyApp/", "./MyApp"},
        {"C:MyApp\\bin", "./MyApp/bin"},
        {"\\MyApp", "./MyApp"},
        {"/MyApp", "./MyApp"},
        {"\\\\server\\share\\MyApp", "./MyApp"},
        {"\\\\server\\share", "."},
        {"\\\\server", "."},
        {"\\\\?\\C:\\MyApp", "./MyApp"},
        {"\\\\?\\unc\\server\\share\\MyApp", "./MyApp"},
        {"\\\\.\\D:\\MyApp", "./MyApp"},
        {"C:\\..\\..\\etc", "./etc"},
        {"\\a\\..\\..\\b\\.\\c", "./b/c"},
        {"C:\\", "."},
        {"C:", "."},
        {"", "."},
        {"1:x", "./x"},  // read as a drive, as the path rules read it
        // Relative destinations stay relative to the current directory, as on Windows.
        {"MyApp\\bin", "MyApp/bin"},
        {"..\\MyApp", "../MyApp"},
        {"%TEMP%\\x", "%TEMP%/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(hostDestination(c.windows), c.host) << c.windows;
}

TEST(ShellEntry, AboutTextNamesTheVersion) {
    // rfind with position 0 can match only at the start, so this tests a prefix; the text after
    // these lines is not compared.
    EXPECT_EQ(aboutText().rfind("JQ Self Extracting Archive.\nCreated by JQ high performance "
                                "archiver v1.02 build 5 (alpha).\n",
                                0),
              0u);
}

// Logs the shell's requests and returns at once. exitProcess and endProcess return too, so a test
// can go on and look at the state; the prefixes "exit:" and "end:" tell a script's exit from the
// end after an error. Questions and dialogs are answered with no or 0.
class RecordingFrontend : public ShellFrontend {
  public:
    void showMessage(const std::string& text) override { log.push_back("message:" + text); }
    bool ask(const std::string& text) override {
        log.push_back("ask:" + text);
        return false;
    }
    void showError(const std::string& text) override { log.push_back("error:" + text); }
    int showTextDialog(const std::optional<std::string>&,
                       const std::optional<std::string>&) override {
        return 0;
    }
    void openDocument(const std::string& target, const std::optional<std::string>&,
                      const std::optional<std::string>& directory) override {
        log.push_back("open:" + target + ":" + directory.value_or("<none>"));
    }
    void exitProcess(int status) override { log.push_back("exit:" + std::to_string(status)); }
    // Each call uses up one queued status. With an empty queue it fails as if the program did not
    // exist and leaves status untouched, so a test that expects success must fill runResults
    // first.
    bool runAndWait(const ProgramRun& run, const std::string& commandText, int& status,
                    std::string& problem) override {
        std::string line = "run:" + run.program;
        for (const std::string& a : run.arguments) line += "|" + a;
        log.push_back(line + ":" + run.directory + ":" + commandText);
        if (runResults.empty()) {
            problem = "No such file or directory";
            return false;
        }
        status = runResults.front();
        runResults.erase(runResults.begin());
        return true;
    }
    bool showPasswordDialog(char (&)[kPasswordBufferSize]) override { return false; }
    void endProcess(int status) override { log.push_back("end:" + std::to_string(status)); }

    std::vector<std::string> log;
    std::vector<int> runResults;  // the statuses of the programs "run" runs; then none starts
};

// An archive without a file behind it. A test sets the results and the script before the call that
// uses them, and reads openedPath and closed afterwards.
class FakeArchive : public ArchiveSession {
  public:
    ErrorCode open(const std::string& path) override {
        openedPath = path;
        return openResult;
    }
    const std::optional<std::string>& scriptText() const override { return script; }
    // Reports one item of size 10 in a total of 10, at its start and at its end, whatever the
    // result. No file is written, so a test that needs an extracted file has to create it.
    ErrorCode extractAll(ProgressSink& progress, ExtractObserver*) override {
        progress.setGrandTotal(10);
        progress.beginItem("a.txt", 10);
        progress.update(0);
        progress.update(10);
        return extractResult;
    }
    // Notes the call even when it is set to fail, so "closed" means that closing was tried.
    ErrorCode close() override {
        closed = true;
        return closeResult;
    }
    std::vector<FileEntry>& entries() override { return catalogue; }
    // Puts all entries in one block, so the counts add up to the size of the catalogue.
    std::vector<size_t> entriesPerBlock() const override { return {catalogue.size()}; }

    std::string openedPath;
    std::optional<std::string> script;
    ErrorCode openResult = kOk, extractResult = kOk, closeResult = kOk;
    bool closed = false;
    std::vector<FileEntry> catalogue;
};

class RecordingView : public ProgressView {
  public:
    void setItemName(const std::string& name) override { log.push_back("name:" + name); }
    void setItemPosition(int p) override { log.push_back("item:" + std::to_string(p)); }
    void setTotalPosition(int p) override { log.push_back("total:" + std::to_string(p)); }
    std::vector<std::string> log;
};

// The order of the members matters: the extractor is built with a reference to ui, so ui must come
// first, and it is destroyed before the frontend and the archive it points to. The archive is only
// lent to the extractor.
struct Session {
    RecordingFrontend ui;
    FakeArchive archive;
    SelfExtractor extractor{ui};
    MainForm form;
    Session() { extractor.setArchive(&archive); }
};

// The box shows the error code in hexadecimal and the process status is its negative: 102 in the
// box is 258, hence "end:-258".
TEST(SelfExtractorRun, AnOpenErrorShowsItsBoxAndEndsWithTheCode) {
    Session r;
    r.archive.openResult = kErrWrongVersion;
    // Argument 1 fills the version into the message; argument 0, used further down, fills in a
    // file name.
    r.extractor.messages().setErrorArgument(1, "1.03.01beta");
    // A script with an init event, to show that nothing of it runs after a failed open.
    r.archive.script = "on init do\r\nmessage never\r\nend\r\n";
    EXPECT_FALSE(r.extractor.open("C:\\x\\setup.exe", r.form));
    EXPECT_EQ(r.archive.openedPath, "C:\\x\\setup.exe");
    EXPECT_EQ(r.ui.log,
              (std::vector<std::string>{
                  "error:ERROR 102: Archive is the wrong version. Version 1.03.01beta is required.",
                  "end:-258"}));
}

// Follows a whole run in its required order: open presets the form, init runs, takeChoices copies
// the form into the options, extract works with them and the finished event comes last.
TEST(SelfExtractorRun, ScriptPresetsTheFormAndRunsItsEvents) {
    Session r;
    r.archive.script =
        "define destination out\r\ndefine overwrite yes\r\n"
        "on init do\r\nmessage hello\r\nopen readme.txt\r\nend\r\n"
        "on finished do\r\nopen readme.txt\r\nexit 3\r\nend\r\n";
    ASSERT_TRUE(r.extractor.open("setup.exe", r.form));
    EXPECT_EQ(r.form.destination, "out");
    EXPECT_TRUE(r.form.overwrite);
    r.extractor.runInitEvent();
    // Changed after the preset, as a user would do in the form. The options must show these values
    // and not the "out" of the script, while overwrite keeps what the script set.
    r.form.destination = "D:\\chosen";
    r.form.fullPaths = false;
    r.extractor.takeChoices(r.form);
    EXPECT_EQ(r.extractor.options().destination.value_or(""), "D:\\chosen");
    EXPECT_TRUE(r.extractor.options().overwriteAll);
    EXPECT_FALSE(r.extractor.options().fullPaths);
    RecordingView view;
    EXPECT_TRUE(r.extractor.extract(&view));
    EXPECT_TRUE(r.archive.closed);
    r.extractor.runFinishedEvent();
    // "open" in init has no directory yet; in finished it runs in the destination.
    EXPECT_EQ(r.ui.log, (std::vector<std::string>{"message:hello", "open:readme.txt:<none>",
                                                  "open:readme.txt:D:\\chosen", "exit:3"}));
    // Positions run from 0 to 4096 whatever the sizes: 10 of 10 gives 4096. The name comes before
    // the first position, and the item's position before the total's.
    EXPECT_EQ(view.log, (std::vector<std::string>{"name:a.txt", "item:0", "total:0", "item:4096",
                                                  "total:4096"}));
}

// A failed extraction ends the run before the archive is closed. A failure of close alone also
// makes extract return false, although the extraction itself succeeded.
TEST(SelfExtractorRun, ExtractionAndCloseErrorsEndTheRun) {
    Session crc;
    ASSERT_TRUE(crc.extractor.open("setup.exe", crc.form));
    crc.archive.extractResult = kErrCrc;
    // The view is optional: with nullptr the progress reports have nowhere to go and extraction
    // still works.
    EXPECT_FALSE(crc.extractor.extract(nullptr));
    EXPECT_FALSE(crc.archive.closed);
    EXPECT_EQ(crc.ui.log,
              (std::vector<std::string>{"error:ERROR 303: CRC check failed.", "end:-771"}));

    Session close;
    ASSERT_TRUE(close.extractor.open("setup.exe", close.form));
    close.archive.closeResult = kErrReadFile;
    close.extractor.messages().setErrorArgument(0, "setup.exe");
    EXPECT_FALSE(close.extractor.extract(nullptr));
    EXPECT_EQ(close.ui.log,
              (std::vector<std::string>{"error:ERROR 006: Unable to read from file 'setup.exe'.",
                                        "end:-6"}));
}

#ifndef _WIN32
// $TMPDIR pointed at a folder of the test's own while one lives.
class TemporaryFolderHome {
  public:
    // The process id keeps test runs at the same time apart, and the folder is removed first in
    // case an earlier process with that id left one behind.
    TemporaryFolderHome() : path_(testing::TempDir() + "jqsfx-home-" + std::to_string(getpid())) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        const char* old = std::getenv("TMPDIR");
        // Copied before setenv, because the pointer from getenv may no longer be valid once the
        // variable changes.
        if (old) old_ = old;
        setenv("TMPDIR", path_.c_str(), 1);
    }
    // Unset and empty are different states, so a variable that was not there before is removed
    // again and not set to "".
    ~TemporaryFolderHome() {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::filesystem::remove_all(path_);
    }
    const std::string& path() const { return path_; }
    // Tells a test whether the run folder, created below $TMPDIR, has been removed.
    bool empty() const { return std::filesystem::is_empty(path_); }

  private:
    std::string path_;
    std::optional<std::string> old_;
};

TEST(SelfExtractorRun, RunInATemporaryFolderPassesTheLastStatusOnAndRemovesTheFolder) {
    TemporaryFolderHome home;
    Session r;
    r.archive.script =
        "define Temporary YES\r\n"
        "on finished do\r\nrun tool.sh a \"b c\"\r\nrun sh -c exit\r\nend\r\n";
    ASSERT_TRUE(r.extractor.open("setup", r.form));
    ASSERT_TRUE(r.extractor.wantsTemporaryFolder());
    ASSERT_TRUE(r.extractor.takeTemporaryFolder(r.form));
    // The options hold the destination in the script's notation, so it is converted before it is
    // used with the file system.
    const std::string folder = toHostPath(r.extractor.options().destination.value_or(""));
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), home.path());
    EXPECT_TRUE(std::filesystem::path(folder).filename().string().starts_with("jqsfx-"));
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask leaves the permission bits only: access for the owner and for nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(r.extractor.extract(nullptr));
    // The fake archive writes nothing, so the program is put there by hand. It must exist before
    // the finished event, because a bare name is taken from the folder only if it is found there.
    // The temporary stream closes the file at the end of the statement.
    std::ofstream(folder + "/tool.sh") << "exit 0\n";
    r.ui.runResults = {7, 9};
    r.extractor.runFinishedEvent();
    // A name the folder holds is run from there; a bare name it does not hold is the system's.
    EXPECT_EQ(r.ui.log, (std::vector<std::string>{
                            "run:" + folder + "/tool.sh|a|b c:" + folder + ":tool.sh a b c",
                            "run:sh|-c|exit:" + folder + ":sh -c exit"}));
    // The two programs end with 7 and 9. The last status, 9, takes the place of the 1 passed in.
    EXPECT_EQ(r.extractor.exitStatus(1), 9);
    // The folder is removed here and not after the last program, so finish must be called on the
    // normal way out.
    r.extractor.finish();
    EXPECT_TRUE(home.empty());
}

// Both rows end with code 209 in hexadecimal, which is 521, and differ in the moment of failure:
// "run" in init comes before the extraction, "run" in finished meets an empty runResults.
TEST(SelfExtractorRun, RunErrorsEndTheRunAndRemoveTheFolder) {
    struct {
        const char* script;
        bool extracted;
        const char* error;
    } cases[] = {
        // Before the extraction there is nothing to run.
        {"define temporary yes\r\non init do\r\nrun tool.sh\r\nend\r\n", false,
         "error:ERROR 209: Unable to run 'tool.sh'.\na program is run from the extracted files: "
         "after the extraction"},
        // A program that cannot be started: the system's reason.
        {"define temporary yes\r\non finished do\r\nrun tool.sh\r\nend\r\n", true,
         "error:ERROR 209: Unable to run 'tool.sh'.\nNo such file or directory"},
    };
    for (const auto& c : cases) {
        TemporaryFolderHome home;
        Session r;
        r.archive.script = c.script;
        ASSERT_TRUE(r.extractor.open("setup", r.form));
        // In the second row no section is bound to init, so this call does nothing there.
        r.extractor.runInitEvent();
        if (c.extracted) {
            ASSERT_TRUE(r.extractor.takeTemporaryFolder(r.form));
            r.extractor.runFinishedEvent();
        }
        // Guards the index below: with fewer than two entries, size() - 2 would wrap around.
        ASSERT_GE(r.ui.log.size(), 2u) << c.script;
        EXPECT_EQ(r.ui.log[r.ui.log.size() - 2], c.error);
        EXPECT_EQ(r.ui.log.back(), "end:-521");
        // finish was not called, so the removal must have come with the error itself.
        EXPECT_TRUE(home.empty()) << c.script;
    }
    // Without "define temporary yes" (or with another value) the destination stays the user's.
    for (const char* script : {"", "define temporary no\r\n", "define temporary\r\n"}) {
        Session r;
        r.archive.script = script;
        ASSERT_TRUE(r.extractor.open("setup", r.form));
        EXPECT_FALSE(r.extractor.wantsTemporaryFolder()) << script;
    }
}

// A name with a separator is joined to the folder without a look at whether it exists, and
// backslashes become slashes; an absolute path stays as it is. A bare name is joined only if the
// folder holds it, so "absent" is left for the system's search.
TEST(RunProgram, ProgramToRunFindsWhatTheScriptNames) {
    TemporaryFolderHome home;
    const std::string dir = home.path();
    std::ofstream(dir + "/present") << "x";
    struct {
        const char* program;
        std::string expected;
    } cases[] = {
        {"/bin/sh", "/bin/sh"},
        {"sub\\tool.sh", dir + "/sub/tool.sh"},
        {"./tool.sh", dir + "/./tool.sh"},
        {"present", dir + "/present"},
        {"absent", "absent"},
    };
    for (const auto& c : cases) EXPECT_EQ(programToRun(c.program, dir), c.expected) << c.program;
    EXPECT_EQ(programToRun("tool", dir + "/"), "tool");
}

// The shell exits with 7 at once, while its background part writes the marker a second later. The
// marker can exist after the call only if the call also waited for that part. Its relative name
// shows that the program was started in the given directory.
TEST(RunProgram, WaitsForWhatTheProgramLeftBehindAndGivesItsStatus) {
    TemporaryFolderHome home;
    const std::string marker = home.path() + "/child-wrote";
    int status = -1;
    std::string problem;
    ProgramRun run{"/bin/sh", {"-c", "(sleep 1; echo > child-wrote) & exit 7"}, home.path()};
    ASSERT_TRUE(runProgramAndWait(run, status, problem)) << problem;
    EXPECT_EQ(status, 7);
    EXPECT_TRUE(std::filesystem::exists(marker));

    // A signal's end is 128 + its number; a bare name is looked for in $PATH.
    run = ProgramRun{"sh", {"-c", "kill -9 $$"}, home.path()};
    ASSERT_TRUE(runProgramAndWait(run, status, problem)) << problem;
    // The shell kills itself with signal 9, so the status is 128 + 9 = 137.
    EXPECT_EQ(status, 128 + 9);

    // The third row uses the marker written by the first program: it exists but has no execute
    // permission, so that run must come first.
    struct {
        ProgramRun run;
        const char* problem;
    } failures[] = {
        {{home.path() + "/none", {}, home.path()}, "No such file or directory"},
        {{"/bin/sh", {}, home.path() + "/none"}, "No such file or directory"},
        {{marker, {}, home.path()}, "Permission denied"},  // not executable
        {{"jq-no-such-program", {}, home.path()}, "no program of that name"},
    };
    for (const auto& f : failures) {
        // Cleared so that the reason of an earlier row can't satisfy the check of this one.
        problem.clear();
        EXPECT_FALSE(runProgramAndWait(f.run, status, problem)) << f.run.program;
        EXPECT_NE(problem.find(f.problem), std::string::npos) << problem;
    }
}

// Builds a folder that is hard to delete and checks that all of it goes while the targets of its
// links stay.
TEST(RunProgram, TheFolderGoesWithEverythingInItButNothingOutside) {
    TemporaryFolderHome home;
    namespace fs = std::filesystem;
    // Lies beside the test's own folder and not in it, so the destructor of home doesn't remove it
    // and the last line has to.
    const fs::path outside = fs::path(home.path()).parent_path() / "jqsfx-outside";
    fs::create_directories(outside / "kept");
    std::ofstream(outside / "kept.txt") << "keep";
    std::string folder, problem;
    ASSERT_TRUE(createRunFolder(folder, problem)) << problem;
    // Deeper than any stack of buffers would allow, links to what must stay, a folder without
    // write permission, more entries than one read of the folder returns.
    fs::path deep = folder;
    for (int i = 0; i < 300; ++i) deep /= "d";
    fs::create_directories(deep);
    std::ofstream(deep / "f") << "x";
    // Removal must delete the link itself. Following it would empty "kept", which is outside the
    // folder.
    fs::create_directory_symlink(outside / "kept", fs::path(folder) / "link-dir");
    fs::create_symlink(outside / "kept.txt", fs::path(folder) / "link-file");
    fs::create_directories(fs::path(folder) / "ro");
    for (int i = 0; i < 500; ++i)
        std::ofstream(fs::path(folder) / "ro" / ("file-with-a-long-name-" + std::to_string(i)));
    // Done after the files are created, because without write permission a normal user can neither
    // add nor delete entries. Removal has to give the permission back first.
    fs::permissions(fs::path(folder) / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    // Takes no path: the folder made by createRunFolder is remembered, so the two calls belong
    // together.
    removeRunFolder();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(outside / "kept"));
    EXPECT_TRUE(fs::exists(outside / "kept.txt"));
    removeRunFolder();  // once more: nothing
    fs::remove_all(outside);
}
#endif

TEST(RunProgram, WindowsCommandLineGivesBackEachWord) {
    struct {
        std::vector<std::string> arguments;
        const char* expected;
    } cases[] = {
        {{}, "C:\\A\\setup.exe"},
        {{"/S", "two words", ""}, "C:\\A\\setup.exe /S \"two words\" \"\""},
        {{"say \"hi\""}, "C:\\A\\setup.exe \"say \\\"hi\\\"\""},
        {{"C:\\dir\\", "C:\\dir with space\\"},
         "C:\\A\\setup.exe C:\\dir\\ \"C:\\dir with space\\\\\""},
        {{"a\\\\\"b"}, "C:\\A\\setup.exe \"a\\\\\\\\\\\"b\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowsCommandLine("C:\\A\\setup.exe", c.arguments), c.expected);
    // The program's own path follows the same rule; unquoted, it would be cut at "C:\Program".
    EXPECT_EQ(windowsCommandLine("C:\\Program Files\\A\\setup.exe", {}),
              "\"C:\\Program Files\\A\\setup.exe\"");
}

}  // namespace
}  // namespace jq
