#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/self_extractor.h"

namespace jq {
namespace {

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

TEST(ShellEntry, ExeIsAppendedOnlyWithoutAnExtension) {
    EXPECT_EQ(withExeExtension("C:\\dl\\setup"), "C:\\dl\\setup.exe");
    EXPECT_EQ(withExeExtension("C:\\dl.d\\setup"), "C:\\dl.d\\setup.exe");
    EXPECT_EQ(withExeExtension("/tmp/x.y/setup"), "/tmp/x.y/setup.exe");
    EXPECT_EQ(withExeExtension("C:\\dl\\setup.bin"), "C:\\dl\\setup.bin");
    EXPECT_EQ(withExeExtension("setup."), "setup.");
}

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
    form.overwrite = true;
    presetMainForm(script, form);
    EXPECT_FALSE(form.overwrite);
}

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
    EXPECT_EQ(aboutText().rfind("JQ Self Extracting Archive.\nCreated by JQ high performance "
                                "archiver v1.02 build 5 (alpha).\n",
                                0),
              0u);
}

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
    bool showPasswordDialog(char (&)[kPasswordBufferSize]) override { return false; }
    void endProcess(int status) override { log.push_back("end:" + std::to_string(status)); }

    std::vector<std::string> log;
};

class FakeArchive : public ArchiveSession {
  public:
    ErrorCode open(const std::string& path) override {
        openedPath = path;
        return openResult;
    }
    const std::optional<std::string>& scriptText() const override { return script; }
    ErrorCode extractAll(ProgressSink& progress, ExtractObserver*) override {
        progress.setGrandTotal(10);
        progress.beginItem("a.txt", 10);
        progress.update(0);
        progress.update(10);
        return extractResult;
    }
    ErrorCode close() override {
        closed = true;
        return closeResult;
    }
    std::vector<FileEntry>& entries() override { return catalogue; }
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

struct Session {
    RecordingFrontend ui;
    FakeArchive archive;
    SelfExtractor extractor{ui};
    MainForm form;
    Session() { extractor.setArchive(&archive); }
};

TEST(SelfExtractorRun, AnOpenErrorShowsItsBoxAndEndsWithTheCode) {
    Session r;
    r.archive.openResult = kErrWrongVersion;
    r.extractor.messages().setErrorArgument(1, "1.03.01beta");
    r.archive.script = "on init do\r\nmessage never\r\nend\r\n";
    EXPECT_FALSE(r.extractor.open("C:\\x\\setup.exe", r.form));
    EXPECT_EQ(r.archive.openedPath, "C:\\x\\setup.exe");
    EXPECT_EQ(r.ui.log,
              (std::vector<std::string>{
                  "error:ERROR 102: Archive is the wrong version. Version 1.03.01beta is required.",
                  "end:-258"}));
}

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
    EXPECT_EQ(view.log, (std::vector<std::string>{"name:a.txt", "item:0", "total:0", "item:4096",
                                                  "total:4096"}));
}

TEST(SelfExtractorRun, ExtractionAndCloseErrorsEndTheRun) {
    Session crc;
    ASSERT_TRUE(crc.extractor.open("setup.exe", crc.form));
    crc.archive.extractResult = kErrCrc;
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

}  // namespace
}  // namespace jq
