#include "shell/self_extractor.h"

#include <cctype>

#include "crypto/wipe.h"
#include "extract/block_pipeline.h"
#include "extract/paths.h"
#include "platform/files.h"
#include "platform/run_folder.h"
#include "platform/threads.h"

namespace jq {

std::string firstWordOfCommandLine(std::string_view line) {
    std::string word;
    char endChar = ' ';
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // The end character ends the word only after the first character has been taken.
        if (i > 0 && c == endChar) break;
        if (c == '"')
            endChar = '"';
        else if (c == ' ' && i == 0)
            break;
        else
            word += c;
    }
    return word;
}

std::string withExeExtension(std::string path) {
    size_t slash = path.find_last_of("\\/");
    size_t dot = path.find('.', slash == std::string::npos ? 0 : slash + 1);
    if (dot == std::string::npos) path += ".exe";
    return path;
}

std::string hostDestination(std::string_view destination) {
    std::string p(destination);
    for (char& c : p)
        if (c == '/') c = '\\';
    auto startsWith = [&p](std::string_view prefix) {
        if (p.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(p[i])) != prefix[i]) return false;
        return true;
    };
    // "\\?\" and "\\.\" only lift Windows' own limits; the path follows them.
    if (startsWith("\\\\?\\") || startsWith("\\\\.\\")) {
        p.erase(0, 4);
        if (startsWith("UNC\\")) p.replace(0, 3, "\\");
    }
    std::string fromRoot;
    if (startsWith("\\\\")) {
        // \\server\share\rest: the share stands where a drive would.
        size_t server = p.find('\\', 2);
        size_t share = server == std::string::npos ? server : p.find('\\', server + 1);
        fromRoot = share == std::string::npos ? "" : p.substr(share + 1);
    } else if (p.size() >= 2 && p[1] == ':') {  // any character before the ':' is read as a drive
        fromRoot = p.substr(2);
    } else if (p.empty() || p[0] == '\\') {
        fromRoot = p;
    } else {
        for (char& c : p)
            if (c == '\\') c = '/';
        return p;
    }
    std::string below = confinedName(fromRoot);
    while (!below.empty() && below.back() == '\\') below.pop_back();
    if (below.empty()) return ".";
    for (char& c : below)
        if (c == '\\') c = '/';
    return "./" + below;
}

bool ShellFrontend::askPassword(std::string& password) {
    char buffer[kPasswordBufferSize] = {};
    bool ok = showPasswordDialog(buffer);
    if (ok) password.assign(buffer);
    secureWipe(buffer, sizeof buffer);
    return ok;
}

void presetMainForm(const ScriptTable& script, MainForm& form) {
    if (auto v = script.findValue("destination")) form.destination = std::string(*v);
    if (auto v = script.findValue("overwrite")) form.overwrite = scriptEqual(*v, "yes");
    form.fullPaths = true;
    if (auto v = script.findValue("paths"))
        if (!scriptEqual(*v, "full")) form.fullPaths = false;
    if (auto v = script.findValue("title")) form.title = std::string(*v);
}

std::string aboutText() {
    return "JQ Self Extracting Archive.\nCreated by JQ high performance archiver v1.02 build 5 "
           "(alpha).\nWritten by the jqsfx developers.\n\njqsfx " JQ_VERSION;
}

SelfExtractor::SelfExtractor(ShellFrontend& frontend) : frontend_(frontend), messages_(&frontend) {
    // The self-extractor is the archive author's own program: stored absolute names go to their
    // absolute place when full paths are kept.
    options_.absolutePaths = true;
    options_.memoryBudget = ExtractOptions::defaultMemoryBudget(physicalMemory());
    // Blocks are decoded on every processor, ahead of the walk and within that budget; files,
    // questions, messages and errors keep their order.
    options_.threads = processorCount();
    options_.blockHelpers = BlockPipeline::make;
    script_.setHost(this);
    script_.bindDestination(&options_.destination);
}

// The mark by which jqarc sfx and jqarc a --sfx know a stub of ours (writer/self_extractor.h
// keeps the same bytes, masked, so that jqarc itself does not carry them).
extern const char kStubMark[];
const char kStubMark[] = "\x7fJQSFX stub of jqsfx 1.02: the self-extractor image\x7f";

bool SelfExtractor::open(const std::string& ownPath, MainForm& form) {
    // The mark stays in the image however the program is linked (--gc-sections included).
    asm volatile("" : : "r"(kStubMark) : "memory");
    ErrorCode e = archive_->open(ownPath);
    if (e < 0) {
        fail(e, archive_->openProblem());
        return false;
    }
    // The script is text of the archive's code page; the console shows it in the host's.
    if (const std::optional<std::string>& text = archive_->scriptText())
        script_.parseScript(codePageToHost(*text, options_.codePage));
    presetMainForm(script_, form);
    return true;
}

void SelfExtractor::runInitEvent() {
    script_.runEvent(kEventInit);
}

void SelfExtractor::takeChoices(const MainForm& form) {
    options_.destination = fromHostPath(form.destination);
    options_.overwriteAll = form.overwrite;
    options_.fullPaths = form.fullPaths;
}

bool SelfExtractor::extract(ProgressView* view) {
    ProgressSink progress(view);
    ErrorCode e = archive_->extractAll(progress);
    if (e >= 0) e = archive_->close();
    if (e < 0) {
        fail(e);
        return false;
    }
    return true;
}

void SelfExtractor::runFinishedEvent() {
    script_.runEvent(kEventFinished);
}

bool SelfExtractor::wantsTemporaryFolder() const {
    const std::optional<std::string_view> v = script_.findValue("temporary");
    return v && scriptEqual(*v, "yes");
}

bool SelfExtractor::takeTemporaryFolder(const MainForm& form) {
    MainForm choices = form;
    std::string problem;
    if (!createRunFolder(choices.destination, problem)) {
        fail(kErrRunFolder, problem);
        return false;
    }
    takeChoices(choices);
    return true;
}

void SelfExtractor::finish() {
    removeRunFolder();
}

std::string programToRun(const std::string& program, const std::string& directory) {
    const std::string host = toHostPath(program);
#ifdef _WIN32
    const bool absolute = (host.size() >= 2 && host[1] == ':') || host.starts_with('\\');
#else
    const bool absolute = host.starts_with('/');
#endif
    if (absolute || directory.empty()) return host;
    std::string below = directory;
    if (below.find_last_of(kHostSeparators) != below.size() - 1) below += kHostSeparator;
    below += host;
    if (host.find_first_of(kHostSeparators) == std::string::npos && !pathExists(below)) return host;
    return below;
}

void SelfExtractor::runProgram(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const std::optional<std::string>& directory) {
    messages_.setErrorArgument(0, program);
    if (!directory) {
        fail(kErrRun, "a program is run from the extracted files: after the extraction");
        return;
    }
    ProgramRun run;
    run.directory = toHostPath(*directory);
    run.program = programToRun(program, run.directory);
    run.arguments = arguments;
    std::string commandText = program;
    for (const std::string& a : arguments) commandText += " " + a;
    int status = 0;
    std::string problem;
    if (!frontend_.runAndWait(run, commandText, status, problem)) {
        fail(kErrRun, problem);
        return;
    }
    runStatus_ = status;
}

void SelfExtractor::fail(ErrorCode code, const std::string& given) {
    // The reason line: the one given, the one the error came with, or the system's words for
    // the file operation that failed.
    std::string reason = given.empty() ? messages_.errorReason() : given;
    if (reason.empty() && (code == kErrOpenFile || code == kErrWriteFile || code == kErrReadFile))
        reason = lastFileErrorText();
    if (reason.empty())
        messages_.showError(code);
    else
        frontend_.showError(messages_.errorMessage(code) + "\n" + printableText(reason));
    removeRunFolder();
    frontend_.endProcess(code);
}

void SelfExtractor::failDestination(const std::string& destination, const std::string& reason) {
    messages_.setErrorArgument(0, destination);
    fail(kErrDestination, reason);
}

}  // namespace jq
