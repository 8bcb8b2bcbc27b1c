// The coding choices jqarc a and jqarc u share.
#include <algorithm>
#include <bitset>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "archive/messages.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "tools/commands.h"
#include "tools/packing.h"
#include "writer/block_cuts.h"
#include "writer/file_order.h"
#include "writer/filter_transforms.h"
#include "writer/wave_encoder.h"

namespace jq {

namespace {

constexpr int kDefaultBufferMin = 1 << 19;
constexpr int kDefaultBufferMax = 1 << 24;

// --filter: "exe" (filter 1), "delta:N" (distance N from 1 to 9: filter N + 1), "text" (filter
// 17) or "auto" (x86 executables in blocks of type 4 of their own and, with method 3, plain text
// in a block with filter 17). Returns false for anything else.
constexpr int kFilterAuto = PackOptions::kFilterAuto;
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

// kX86 is 32-bit x86 code, kX64 x86-64 code where the exe filter pays (see takesX64AsCode).
// kCopies is compressed data of which the files hold identical copies: method 1 codes each
// copy as matches to the one before it, where a stored block would hold every copy whole.
enum class Content { kOther, kX86, kX64, kText, kCompressed, kCopies, kWave };

bool isCode(Content kind) {
    return kind == Content::kX86 || kind == Content::kX64;
}

// Whether an x86-64 image goes into an x86 block (exe filter, and with method 3 the structured
// model) rather than among the other files. Measured with bench_coding on Wine's PE32+ DLLs and
// this system's ELF libraries (bench/x86_64 has the sets): with method 3 both gain 14% to 16%;
// with methods 1 and 2 ELF libraries gain 4% to 8% and PE32+ DLLs lose about 0.7%. -mx tries
// the structured model with the filter and without.
bool takesX64AsCode(X86Image image, const PackOptions& o) {
    if (o.best || o.method == 3) return true;
    return (o.method == 1 || o.method == 2) && image == X86Image::kElf64;
}

// Bytes whose frequencies leave almost nothing to gain (above 7.95 bits a byte over at least
// 16 KiB) and whose pairs look random too (at least one distinct pair for every two bytes, so
// that a table or a ramp with even frequencies does not pass): compressed or enciphered data,
// which the methods would only slow down on.
bool looksCompressed(const uint8_t* data, size_t n) {
    if (n < (16u << 10)) return false;
    uint32_t counts[256] = {};
    for (size_t i = 0; i < n; ++i) ++counts[data[i]];
    double bits = 0;
    for (uint32_t c : counts)
        if (c > 0) bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / n);
    if (bits <= 7.95 * static_cast<double>(n)) return false;
    std::bitset<65536> seen;
    for (size_t i = 1; i < n; ++i) seen.set(data[i - 1] << 8 | data[i]);
    return seen.count() * 2 >= n;
}

// What the file at path starts like: an x86 program or library, plain text, compressed data, or
// none of these.
Content contentOf(const std::string& path, const PackOptions& o) {
    std::unique_ptr<File> f = openFileForReading(path);
    if (!f) return Content::kOther;
    uint8_t head[65536];
    size_t got = 0;
    if (!f->read(head, sizeof head, got)) return Content::kOther;
    const X86Image image = x86ImageOf(head, got);
    if (image != X86Image::kNone && !is64BitX86(image)) return Content::kX86;
    if (is64BitX86(image) && takesX64AsCode(image, o)) return Content::kX64;
    if (looksLikeText(head, got)) return Content::kText;
    return looksCompressed(head, got) ? Content::kCompressed : Content::kOther;
}

// Method 3's model memory for a block of `size` input bytes of a kind, in bytes: measured on
// manual pages, x86 libraries and mixed files, text gains up to about ten times its size
// (fewer restarts), x86 code does best near twice its size (a restart now and then pays), the
// rest near four times. From 1 MiB up to `most`.
int modelFor(Content kind, uint64_t size, uint64_t most) {
    const uint64_t times = kind == Content::kText ? 10 : isCode(kind) ? 2 : 4;
    const uint64_t model = (size * times + (1 << 20) - 1) >> 20 << 20;
    return static_cast<int>(std::clamp<uint64_t>(model, 1u << 20, most));
}

// A block's coding: type, method and filter, and its buffer, table and model for `size` input
// bytes. Method 2's position tables: measured on x86 libraries, text, C++ headers and ELF
// libraries, 1024 entries code 0.6% to 2.4% smaller than 256 and 4096 another 3% on x86 code,
// at 1.1 to 1.7 times the coding time and no cost to decoding (bench_coding). Method 1's
// tables are what bounds its reach (a table holds the last positions of one of 256 contexts:
// 256 entries reach back about 64 KiB of varied data, so a file much like the one before it
// finds little of it): measured on an application folder's parts, 1024 entries code PE32
// DLLs 12% smaller, documentation 7%, PE32+ DLLs 3%, Python sources 2%, icons and ELF
// libraries the same, at 1.2 to 1.5 times the coding time and no slower decoding; 4096 gain
// nothing more and 16384 lose, decoding up to 7 times slower.
BlockOptions codingOf(int type, int method, int filter, Content kind, uint64_t size,
                      uint64_t mostModel) {
    BlockOptions b;
    b.type = type;
    b.method = method;
    b.filter = filter;
    // Copies of compressed data are found by tables that reach across a whole file: 4096
    // entries reach about 1 MiB of such data.
    if (method == 1) b.tableSize = kind == Content::kCopies ? 4096 : 1024;
    if (method == 2) b.tableSize = isCode(kind) ? 4096 : 1024;
    const uint64_t buffer = (size + 16383) / 16384 * 16384;
    b.bufferSize =
        static_cast<int>(std::clamp<uint64_t>(buffer, kDefaultBufferMin, kDefaultBufferMax));
    b.modelSize = modelFor(kind, size, mostModel);
    return b;
}

// -mx: the codings tried for a block of a kind, the likeliest first. Which coding wins depends
// on the data: on x86 libraries the structured model after the exe filter, on ELF code now
// that and now the plain model, on text the text filters with the line filter or without, on
// sound the audio method's linear predictor, or now and then its fixed one or the context model
// on the samples as bytes.
std::vector<BlockOptions> bestCodings(Content kind, uint64_t size) {
    constexpr uint64_t kMostModel = uint64_t{256} << 20;
    auto c = [&](int type, int method, int filter) {
        return codingOf(type, method, filter, kind, size, kMostModel);
    };
    switch (kind) {
        case Content::kX86:
        case Content::kX64:
            return {c(4, 3, kFilterNone), c(5, 3, kFilterNone)};
        case Content::kText:
            return {c(2, 3, kFilterText), c(3, 3, kFilterNone), c(2, 3, kFilterNone)};
        case Content::kCompressed:
            return {c(2, 0, kFilterNone), c(2, 1, kFilterNone)};
        case Content::kCopies:
            return {c(2, 1, kFilterNone)};
        case Content::kWave: {
            BlockOptions predicted, fixed;
            predicted.type = kBlockAudioLast;
            predicted.method = 1;
            fixed.type = kBlockAudioFirst;
            fixed.method = 0;
            return {predicted, fixed, c(2, 3, kFilterNone)};
        }
        case Content::kOther:
            break;
    }
    return {c(2, 3, kFilterNone), c(4, 3, kFilterNone), c(2, 2, kFilterNone)};
}

// Begins a block of `size` input bytes of a kind, to be coded in each of its -mx codings.
void beginBest(ArchiveWriter& writer, Content kind, uint64_t size) {
    std::vector<BlockOptions> codings = bestCodings(kind, size);
    writer.beginBlock(codings[0], {codings.begin() + 1, codings.end()});
}

// Compressed files with an identical copy among them become kCopies (see file_order.h for how
// copies are told).
void markCompressedCopies(const std::vector<CollectedItem>& items, std::vector<Content>& content) {
    std::map<std::pair<uint64_t, uint64_t>, std::vector<size_t>> alike;
    for (size_t k = 0; k < items.size(); ++k) {
        if (content[k] != Content::kCompressed) continue;
        const FileSignature s =
            readSignature(items[k].hostPath, items[k].info.size, /*withSketch=*/false);
        if (s.sampled) alike[{s.size, s.contentHash}].push_back(k);
    }
    for (const auto& [key, files] : alike)
        if (files.size() > 1)
            for (size_t k : files) content[k] = Content::kCopies;
}

// The picked items in the order of their likeness (writer/file_order.h).
std::vector<size_t> inLikenessOrder(const std::vector<CollectedItem>& items,
                                    const std::vector<size_t>& picked) {
    std::vector<OrderedFile> files;
    files.reserve(picked.size());
    for (size_t k : picked)
        files.push_back({items[k].hostPath, items[k].storedName, items[k].info.size});
    std::vector<size_t> order;
    order.reserve(picked.size());
    for (size_t i : orderByLikeness(files)) order.push_back(picked[i]);
    return order;
}

}  // namespace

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
    if (!readExactly(*f, bytes.data(), bytes.size())) {
        why = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

bool readExactly(File& f, uint8_t* data, size_t n) {
    for (size_t done = 0; done < n;) {
        size_t got = 0;
        if (!f.read(data + done, n - done, got) || got == 0) return false;
        done += got;
    }
    return true;
}

bool parseSize(const std::string& text, uint64_t& size) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || text[0] == '-') return false;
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

int takePackOption(const CommandArg& arg, PackOptions& o, int& status) {
    if (!arg.isOption) return 0;
    const std::string& v = arg.value;
    switch (arg.id) {
        case Opt::kMethod:
            o.method = v[0] - '0';
            o.best = false;
            return 1;
        case Opt::kBest:
            o.best = true;
            return 1;
        case Opt::kAudio:
        case Opt::kAudioFixed:
            o.audioMethod = arg.id == Opt::kAudio ? 1 : 0;
            return 1;
        case Opt::kFilter:
            if (!parseFilter(v, o.filter)) {
                status = usageError("--filter needs exe, delta:N (N from 1 to 9), text or auto");
                return -1;
            }
            return 1;
        case Opt::kBlockSize:
            if (!parseSize(v, o.blockSize) || o.blockSize < (uint64_t{1} << 20)) {
                status = usageError("--block-size needs a size of 1m or more (k, m, g suffixes)");
                return -1;
            }
            return 1;
        case Opt::kRecurse:
            o.collect.recurse = true;
            return 1;
        case Opt::kThreads:
        case Opt::kMemory: {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            const bool threads = arg.id == Opt::kThreads;
            if (v.empty() || v[0] == '-' || *end != '\0' || n == 0 ||
                n > (threads ? 256ull : 1ull << 40)) {
                status = usageError(threads ? "-j needs a number of threads from 1 to 256"
                                            : "--memory needs a number of MB");
                return -1;
            }
            if (threads)
                o.threads = static_cast<unsigned>(n);
            else
                o.memoryBudget = static_cast<uint64_t>(n) << 20;
            return 1;
        }
        case Opt::kCodePage:
            o.collect.codePage = std::atoi(v.c_str());
            if (!codePageSupported(o.collect.codePage)) {
                status = usageError("code page " + v + " is not known");
                return -1;
            }
            return 1;
        default:
            return 0;
    }
}

void PackOptions::applyTo(ArchiveWriter& writer) const {
    writer.setThreads(threads > 0 ? threads : processorCount());
    writer.setMemoryBudget(memoryBudget > 0 ? memoryBudget : physicalMemory() / 4);
}

FileEntry entryOf(const CollectedItem& it) {
    FileEntry e;
    e.name = it.storedName;
    e.attributes = it.info.attributes;
    setStoredTimes(e, it.info.created, it.info.modified, it.info.accessed);
    return e;
}

bool clampTimesToSourceDate(std::vector<CollectedItem>& items, std::string& why) {
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    if (value == nullptr || *value == '\0') return true;
    int64_t epoch = 0;
    for (const char* c = value; *c; ++c) {
        if (*c < '0' || *c > '9' || epoch > (int64_t{1} << 40)) {
            why = std::string("SOURCE_DATE_EPOCH='") + value +
                  "' is not a number of seconds since 1970-01-01";
            return false;
        }
        epoch = epoch * 10 + (*c - '0');
    }
    const CalendarTime latest = fromUnixTime(epoch);
    for (CollectedItem& it : items)
        for (CalendarTime* t : {&it.info.modified, &it.info.created, &it.info.accessed})
            if (toUnixTime(*t) > epoch) *t = latest;
    return true;
}

bool warnTimesOutOfRange(const std::vector<CollectedItem>& items) {
    // The format's days run from 1980-01-01 to 2159: times outside are stored at its ends.
    size_t outOfRange = 0;
    for (const CollectedItem& it : items) {
        const FileInfo& f = it.info;
        for (const CalendarTime* t : {&f.modified, &f.created, &f.accessed}) {
            if (t->year < 1980 || storedDay(t->year, t->month, t->day) == 0xFFFF) {
                ++outOfRange;
                break;
            }
        }
    }
    if (outOfRange == 0) return false;
    warning(std::to_string(outOfRange) + (outOfRange == 1 ? " item has" : " items have") +
            " times before 1980 or after the format's last day (in 2159), stored as "
            "1980-01-01 or that last day");
    return true;
}

uint64_t addInBlocks(ArchiveWriter& writer, const std::vector<CollectedItem>& items,
                     const PackOptions& o) {
    // Directories first in a block of their own, then the files in one solid block; with
    // automatic filters, x86 executables go into blocks of type 4 (executable filter) first, the
    // 32-bit ones, then the x86-64 ones; then text into a block with the text filters, then
    // everything else.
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
        if (o.filter == kFilterAuto || o.best) content[k] = contentOf(it.hostPath, o);
        // The text filters pay off with the context model only; with the LZ methods, text
        // stays with the other files.
        if (content[k] == Content::kText && o.method != 3 && !o.best) content[k] = Content::kOther;
    }
    if (o.method != 0 || o.best) markCompressedCopies(items, content);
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
    if (o.audioMethod >= 0 || o.best) {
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
    // Solid blocks of the files that `want` picks (audio files apart), in their order, cut into
    // pieces of about the same size (see BlockSizing): blocks are coded and decoded on several
    // processors at once, and the cuts do not depend on how many there are.
    BlockSizing sizing;
    if (o.blockSize != 0) sizing.least = sizing.most = o.blockSize;
    const uint64_t piece = sizing.pieceFor(total);
    auto addBlock = [&](int type, int blockFilter, Content kind, auto want) {
        std::vector<size_t> picked;
        for (size_t k = 0; k < items.size(); ++k)
            if (!items[k].info.isDirectory && !wave[k] && want(k)) picked.push_back(k);
        // Stored files gain nothing from their order.
        if (o.best || kind == Content::kCopies || (o.method != 0 && kind != Content::kCompressed))
            picked = inLikenessOrder(items, picked);
        std::vector<uint64_t> sizes;
        for (size_t k : picked) sizes.push_back(items[k].info.size);
        const std::vector<size_t> starts = blockStarts(sizes, piece, sizing.most);
        for (size_t b = 0; b < starts.size(); ++b) {
            const size_t from = starts[b];
            const size_t to = b + 1 < starts.size() ? starts[b + 1] : picked.size();
            uint64_t size = 0;
            for (size_t k = from; k < to; ++k) size += sizes[k];
            if (o.best) {
                beginBest(writer, kind, size);
            } else {
                // Data that is compressed already is stored.
                const int method = kind == Content::kCompressed ? 0
                                   : kind == Content::kCopies   ? 1
                                                                : o.method;
                writer.beginBlock(
                    codingOf(type, method, blockFilter, kind, size, uint64_t{64} << 20));
            }
            for (size_t k = from; k < to; ++k)
                writer.addFileFromPath(entryOf(items[picked[k]]), items[picked[k]].hostPath);
        }
    };
    if (o.filter == kFilterAuto || o.best) {
        for (Content c : {Content::kX86, Content::kX64, Content::kText, Content::kOther,
                          Content::kCompressed, Content::kCopies}) {
            int type = isCode(c) ? 4 : 2;
            int blockFilter = c == Content::kText ? kFilterText : kFilterNone;
            addBlock(type, blockFilter, c, [&](size_t k) { return content[k] == c; });
        }
    } else {
        addBlock(2, o.filter, Content::kOther, [](size_t) { return true; });
    }
    if (std::find(wave.begin(), wave.end(), true) != wave.end()) {
        if (o.best) {
            uint64_t size = 0;
            for (size_t k = 0; k < items.size(); ++k)
                if (wave[k]) size += items[k].info.size;
            beginBest(writer, Content::kWave, size);
        } else {
            BlockOptions b;
            b.type = o.audioMethod == 0 ? kBlockAudioFirst : kBlockAudioLast;
            b.method = o.audioMethod;
            writer.beginBlock(b);
        }
        for (size_t k = 0; k < items.size(); ++k)
            if (wave[k]) writer.addFileFromPath(entryOf(items[k]), items[k].hostPath);
    }

    return total;
}

}  // namespace jq
