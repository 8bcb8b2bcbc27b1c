// jqarc a (create an archive from files and directories) and jqarc sfx (put a self-extractor
// stub in front of an archive).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/format.h"
#include "archive/messages.h"
#include "crypto/key.h"
#include "crypto/wipe.h"
#include "platform/files.h"
#include "tools/commands.h"
#include "writer/archive_output.h"
#include "writer/archive_writer.h"
#include "writer/collect_files.h"
#include "writer/encoder_factory.h"
#include "writer/filter_transforms.h"
#include "writer/self_extractor.h"
#include "writer/wave_encoder.h"

namespace jq {

namespace {

constexpr int kDefaultBufferMin = 1 << 19;
constexpr int kDefaultBufferMax = 1 << 24;

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit,
                   std::string& why) {
    std::unique_ptr<File> f = openFileForReading(path);
    if (!f) {
        why = "cannot open '" + path + "'";
        return false;
    }
    if (f->size() >= limit) {
        why = "'" + path + "' is too large";
        return false;
    }
    bytes.resize(static_cast<size_t>(f->size()));
    size_t done = 0;
    while (done < bytes.size()) {
        size_t got = 0;
        if (!f->read(bytes.data() + done, bytes.size() - done, got) || got == 0) {
            why = "cannot read '" + path + "'";
            return false;
        }
        done += got;
    }
    return true;
}

// "123", "64k", "700m", "2g" (binary units).
bool parseSize(const std::string& text, uint64_t& size) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str()) return false;
    std::string unit(end);
    int shift = unit.empty()                 ? 0
                : unit == "k" || unit == "K" ? 10
                : unit == "m" || unit == "M" ? 20
                : unit == "g" || unit == "G" ? 30
                                             : -1;
    if (shift < 0 || v > (~0ull >> shift)) return false;
    size = static_cast<uint64_t>(v) << shift;
    return true;
}

// Reports a writer failure: the system's own "ERROR %03x: ..." text for file errors, a plain
// explanation for contents the format cannot hold.
int reportWriteError(ErrorCode code, const std::string& text, const std::string& file) {
    if (code == kErrWriterInput || !text.empty()) {
        std::string msg = text.empty() ? "the archive cannot be written" : text;
        if (!file.empty()) msg += " ('" + file + "')";
        return usageError(msg);
    }
    MessageCatalogue messages;
    messages.setErrorArgument(0, file);
    std::fprintf(stderr, "%s\n", messages.errorMessage(code).c_str());
    return kExitError;
}

bool readScript(const std::string& path, std::optional<std::string>& script, std::string& why) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes, kMaxScriptLength, why)) {
        if (why.find("too large") != std::string::npos)
            why = "the script file '" + path + "' is 1 MB or larger";
        return false;
    }
    script = std::string(bytes.begin(), bytes.end());
    return true;
}

// --filter: "exe" (filter 1), "delta:N" (distance N from 1 to 9: filter N + 1), "text" (filter
// 17) or "auto" (x86 executables in a block of type 4 of their own and, with method 3, plain text
// in a block with filter 17). Returns false for anything else.
constexpr int kFilterAuto = -1;
bool parseFilter(const std::string& text, int& filter) {
    if (text == "exe") {
        filter = kFilterExe;
    } else if (text == "text") {
        filter = kFilterText;
    } else if (text == "auto") {
        filter = kFilterAuto;
    } else if (text.size() == 7 && text.compare(0, 6, "delta:") == 0 && text[6] >= '1' &&
               text[6] <= '9') {
        filter = kFilterDeltaFirst + (text[6] - '1');
    } else {
        return false;
    }
    return true;
}

enum class Content { kOther, kX86, kText };

// What the file at path starts like: a 32-bit x86 program or library, plain text, or neither.
Content contentOf(const std::string& path) {
    std::unique_ptr<File> f = openFileForReading(path);
    if (!f) return Content::kOther;
    uint8_t head[65536];
    size_t got = 0;
    if (!f->read(head, sizeof head, got)) return Content::kOther;
    if (looksLikeX86Executable(head, got)) return Content::kX86;
    return looksLikeText(head, got) ? Content::kText : Content::kOther;
}

int runAdd(const std::vector<std::string>& args) {
    std::string archive;
    std::vector<std::string> inputs;
    CollectOptions collect;
    int method = 1;
    int filter = kFilterNone;
    int audioMethod = -1;  // -1: WAV files go with the others
    std::optional<std::string> password;
    bool overwrite = false;
    uint64_t volumeSize = 0;
    std::optional<std::string> stubPath, scriptPath;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "-m0" || a == "-m1" || a == "-m2" || a == "-m3") {
            method = a[2] - '0';
        } else if (a == "--audio" || a == "--audio-fixed") {
            audioMethod = a == "--audio" ? 1 : 0;
        } else if (a == "--filter") {
            if (!value(v) || !parseFilter(v, filter))
                return usageError("--filter needs exe, delta:N (N from 1 to 9), text or auto");
        } else if (a == "-p") {
            if (!value(v)) return usageError("-p needs a password");
            password = v;
            secureWipe(v.data(), v.size());
        } else if (a == "-r") {
            collect.recurse = true;
        } else if (a == "-y") {
            overwrite = true;
        } else if (a == "--codepage") {
            if (!value(v)) return usageError("--codepage needs a number");
            collect.codePage = std::atoi(v.c_str());
            if (!codePageSupported(collect.codePage))
                return usageError("code page " + v + " is not known");
        } else if (a == "--sfx") {
            if (!value(v)) return usageError("--sfx needs the stub's file name");
            stubPath = v;
        } else if (a == "--script") {
            if (!value(v)) return usageError("--script needs a file name");
            scriptPath = v;
        } else if (a == "--volume-size") {
            if (!value(v) || !parseSize(v, volumeSize) ||
                volumeSize < ArchiveOutput::kMinVolumeSize)
                return usageError("--volume-size needs a size of at least 64 bytes (e.g. 700m)");
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option '" + a + "' (jqarc a --help)");
        } else if (archive.empty()) {
            archive = a;
        } else {
            inputs.push_back(a);
        }
    }
    if (archive.empty() || inputs.empty())
        return usageError("usage: jqarc a ARCHIVE FILES... (jqarc a --help)");

    std::string why;
    std::vector<CollectedItem> items;
    if (!collectItems(inputs, collect, items, why)) return usageError(why);
    // An archive being replaced (-y) inside the folders it packs does not pack itself.
    std::error_code ec;
    std::erase_if(items, [&](const CollectedItem& it) {
        return !it.info.isDirectory && std::filesystem::equivalent(it.hostPath, archive, ec);
    });
    if (items.empty()) return usageError("nothing to add");

    ArchiveWriter writer;
    if (password) {
        // The key is all the writer keeps; the password goes at once.
        uint8_t key[16];
        const size_t length =
            password->size() < kMaxPasswordLength ? password->size() : kMaxPasswordLength;
        deriveKey(reinterpret_cast<const uint8_t*>(password->data()), length, key);
        writer.setKey(key);
        secureWipe(key, sizeof key);
        secureWipe(password->data(), password->size());
        password.reset();
    }
    writer.setOverwrite(overwrite);
    writer.setVolumeSize(volumeSize);
    if (stubPath) {
        std::vector<uint8_t> stub;
        if (!readWholeFile(*stubPath, stub, 1ull << 31, why)) return usageError(why);
        writer.setStub(std::move(stub));
    }
    if (scriptPath) {
        std::optional<std::string> script;
        if (!readScript(*scriptPath, script, why)) return usageError(why);
        writer.setScript(*script);
    }

    // Directories first in a block of their own, then the files in one solid block; with
    // automatic filters, x86 executables go into a block of type 4 (executable filter) first,
    // then text into a block with the text filters, then everything else.
    uint64_t total = 0;
    size_t dirs = 0;
    std::vector<Content> content(items.size(), Content::kOther);
    for (size_t k = 0; k < items.size(); ++k) {
        const CollectedItem& it = items[k];
        if (it.info.isDirectory) {
            ++dirs;
            continue;
        }
        total += it.info.size;
        if (filter == kFilterAuto) content[k] = contentOf(it.hostPath);
        // The text filters pay off with the context model only; with the LZ methods, text
        // stays with the other files.
        if (content[k] == Content::kText && method != 3) content[k] = Content::kOther;
    }
    auto entryOf = [](const CollectedItem& it) {
        FileEntry e;
        e.name = it.storedName;
        e.attributes = it.info.attributes;
        setStoredTimes(e, it.info.created, it.info.modified, it.info.accessed);
        return e;
    };
    if (dirs > 0) {
        BlockOptions d;
        d.type = kBlockDirectory;
        d.method = 0;
        writer.beginBlock(d);
        for (const CollectedItem& it : items)
            if (it.info.isDirectory) writer.addDirectory(entryOf(it));
    }
    // With an audio option, the .wav files the audio method can carry go into a block of their
    // own.
    std::vector<bool> wave(items.size(), false);
    if (audioMethod >= 0) {
        for (size_t i = 0; i < items.size(); ++i) {
            const std::string& path = items[i].hostPath;
            if (items[i].info.isDirectory || path.size() < 4) continue;
            std::string ext = path.substr(path.size() - 4);
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext != ".wav") continue;
            std::vector<uint8_t> bytes;
            std::string ignored;
            WaveLayout layout;
            const char* why = "";
            wave[i] = readWholeFile(path, bytes, 1ull << 31, ignored) &&
                      analyseWave(bytes.data(), bytes.size(), layout, why);
        }
    }
    // One solid block of the files that `want` picks (audio files apart).
    auto addBlock = [&](int type, int blockFilter, auto want) {
        uint64_t size = 0;
        size_t count = 0;
        for (size_t k = 0; k < items.size(); ++k)
            if (!items[k].info.isDirectory && !wave[k] && want(k))
                size += items[k].info.size, ++count;
        if (count == 0) return;
        BlockOptions b;
        b.type = type;
        b.method = method;
        b.filter = blockFilter;
        uint64_t buffer = (size + 16383) / 16384 * 16384;
        b.bufferSize = static_cast<int>(buffer < kDefaultBufferMin   ? kDefaultBufferMin
                                        : buffer > kDefaultBufferMax ? kDefaultBufferMax
                                                                     : buffer);
        // The context model takes four times the input, from 1 MiB up to 64 MiB.
        uint64_t model = (size * 4 + (1 << 20) - 1) >> 20 << 20;
        b.modelSize = static_cast<int>(model < (1u << 20)    ? (1u << 20)
                                       : model > (64u << 20) ? (64u << 20)
                                                             : model);
        writer.beginBlock(b);
        for (size_t k = 0; k < items.size(); ++k)
            if (!items[k].info.isDirectory && !wave[k] && want(k))
                writer.addFileFromPath(entryOf(items[k]), items[k].hostPath);
    };
    if (filter == kFilterAuto) {
        for (Content c : {Content::kX86, Content::kText, Content::kOther}) {
            int type = c == Content::kX86 ? 4 : 2;
            int blockFilter = c == Content::kText ? kFilterText : kFilterNone;
            addBlock(type, blockFilter, [&](size_t k) { return content[k] == c; });
        }
    } else {
        addBlock(2, filter, [](size_t) { return true; });
    }
    if (std::find(wave.begin(), wave.end(), true) != wave.end()) {
        BlockOptions b;
        b.type = audioMethod == 0 ? kBlockAudioFirst : kBlockAudioLast;
        b.method = audioMethod;
        writer.beginBlock(b);
        for (size_t k = 0; k < items.size(); ++k)
            if (wave[k]) writer.addFileFromPath(entryOf(items[k]), items[k].hostPath);
    }

    ErrorCode e = writer.write(archive);
    if (e < 0) return reportWriteError(e, writer.errorText(), writer.errorFile());
    uint64_t written = 0;
    for (const std::string& name : writer.fileNames()) {
        FileInfo info;
        if (getFileInfo(name, info)) written += info.size;
    }
    std::printf("%zu files, %zu directories, %llu bytes -> %llu bytes", items.size() - dirs, dirs,
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(written));
    if (writer.fileNames().size() > 1) std::printf(" in %zu volumes", writer.fileNames().size());
    std::printf("\n");
    return kExitOk;
}

int runSfx(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    SfxOptions options;
    std::optional<std::string> scriptPath;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-y") {
            options.overwrite = true;
        } else if (a == "--script" || a == "-p") {
            if (i + 1 >= args.size()) return usageError(a + " needs a value");
            (a == "-p" ? options.password : scriptPath) = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option '" + a + "' (jqarc sfx --help)");
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 3)
        return usageError("usage: jqarc sfx STUB OUT.exe ARCHIVE (jqarc sfx --help)");
    std::string why;
    if (!readWholeFile(positional[0], options.stub, 1ull << 31, why)) return usageError(why);
    if (scriptPath && !readScript(*scriptPath, options.script, why)) return usageError(why);

    SfxResult result;
    ErrorCode e = makeSelfExtractor(positional[2], positional[1], options, result);
    if (options.password) std::fill(options.password->begin(), options.password->end(), '\0');
    if (e < 0) {
        std::fprintf(stderr, "%s\n", result.why.c_str());
        return kExitError;
    }
    std::printf("%s: %zu-byte stub", positional[1].c_str(), options.stub.size());
    if (result.files.size() > 1) std::printf(", %zu volumes", result.files.size());
    std::printf("\n");
    return kExitOk;
}

const JqarcCommand addCommand(
    "a", "add files and directories to a new archive",
    "usage: jqarc a ARCHIVE FILES... [options]\n\n"
    "Creates ARCHIVE from the files and directories given (a directory with everything below\n"
    "it). Names are stored relative, Windows-style with backslashes, in a Windows code page;\n"
    "times and attributes come from the file system. A quoted pattern with * ? [ ] matches\n"
    "names in its directory.\n\n"
    "options:\n"
    "  -m0              store the files (method 0)\n"
    "  -m1              compress with LZ method 1 (the default)\n"
    "  -m2              compress with LZ method 2 (slower, usually smaller)\n"
    "  -m3              the context-model method 3 (strongest, slowest)\n"
    "  --audio          WAV files in an audio block (linear prediction)\n"
    "  --audio-fixed    WAV files in an audio block (fixed predictors, faster)\n"
    "  --filter F       filter the files before compressing: exe (32-bit x86 code), delta:N\n"
    "                   (records of N bytes, N from 1 to 9), text (capitals, punctuation\n"
    "                   and, with -m3, wrapped lines of plain text), or auto (x86 programs\n"
    "                   and libraries get the exe filter in a block of their own; with -m3\n"
    "                   plain text gets the text filter in another)\n"
    "  -p PASSWORD      encrypt the archive with this password\n"
    "  -r               match patterns in subdirectories too\n"
    "  -y               replace an existing archive\n"
    "  --codepage N     code page of the stored names (default 1252)\n"
    "  --volume-size S  split into volumes of at most S bytes (k, m, g suffixes): ARCHIVE's\n"
    "                   name with .k00, .k01, ... and ARCHIVE itself as the last volume\n"
    "  --sfx STUB       make a self-extractor: STUB (e.g. jqsfx.exe) followed by the archive;\n"
    "                   with volumes, the stub leads the last one\n"
    "  --script FILE    store FILE as the archive's script (less than 1 MB)\n",
    runAdd);

const JqarcCommand sfxCommand(
    "sfx", "make a self-extractor from a stub and an archive",
    "usage: jqarc sfx STUB OUT.exe ARCHIVE [options]\n\n"
    "Writes OUT.exe: the stub (e.g. jqsfx.exe) followed by ARCHIVE (a bare archive or another\n"
    "self-extractor, whose old stub is dropped). For a set of volumes give its last volume;\n"
    "the new set is OUT.k00, OUT.k01, ... and OUT.exe, whose stub leads the last volume.\n"
    "The same in one step: jqarc a --sfx STUB OUT.exe FILES...\n\n"
    "options:\n"
    "  --script FILE    store FILE as the archive's script (less than 1 MB)\n"
    "  -p PASSWORD      the password of an encrypted archive (needed for sets and scripts)\n"
    "  -y               replace an existing OUT.exe\n",
    runSfx);

}  // namespace

}  // namespace jq
