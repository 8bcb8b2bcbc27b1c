// One set of files coded as a single block in each of several codings: the archive's size and
// ratio and the CPU time of coding it and of testing it (decoding with every CRC checked,
// nothing written), so that the choices of the writer can be measured on real data rather than
// guessed.
//
// Usage: bench_coding PATH... -- CODING...
//   A PATH that is a directory gives its regular files in sorted order.
//   A CODING is TYPE:METHOD:FILTER[:MODEL_MiB[:BUFFER_KiB[:TABLE]]], for instance 4:3:0:64
//   (method 3 on x86 code, 64 MiB model), 2:2:1 (method 2 after the exe filter), 2:3:17:64,
//   7:0:0 (the audio method's fixed predictors). Missing sizes are the writer's defaults:
//   model 4 times the input (1 to 64 MiB), buffer the input (512 KiB to 16 MiB), table 256.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "writer/archive_writer.h"

using namespace jq;
namespace fs = std::filesystem;

namespace {

double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool parseCoding(const std::string& text, uint64_t input, BlockOptions& o) {
    std::vector<long> v;
    size_t from = 0;
    while (from <= text.size()) {
        size_t to = text.find(':', from);
        if (to == std::string::npos) to = text.size();
        char* end = nullptr;
        const std::string part = text.substr(from, to - from);
        v.push_back(std::strtol(part.c_str(), &end, 10));
        if (part.empty() || *end != '\0') return false;
        from = to + 1;
    }
    if (v.size() < 3 || v.size() > 6) return false;
    o.type = static_cast<int>(v[0]);
    o.method = static_cast<int>(v[1]);
    o.filter = static_cast<int>(v[2]);
    const uint64_t model = std::clamp<uint64_t>((input * 4 + (1 << 20) - 1) >> 20 << 20, 1u << 20,
                                                64u << 20);
    const uint64_t buffer =
        std::clamp<uint64_t>((input + 16383) / 16384 * 16384, 1u << 19, 1u << 24);
    o.modelSize = v.size() > 3 ? static_cast<int>(v[3] << 20) : static_cast<int>(model);
    o.bufferSize = v.size() > 4 ? static_cast<int>(v[4] << 10) : static_cast<int>(buffer);
    o.tableSize = v.size() > 5 ? static_cast<int>(v[5]) : 256;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files, codings;
    bool afterPaths = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            afterPaths = true;
        } else if (afterPaths) {
            codings.push_back(a);
        } else if (fs::is_directory(a)) {
            std::vector<std::string> in;
            for (auto& e : fs::recursive_directory_iterator(a))
                if (e.is_regular_file()) in.push_back(e.path().string());
            std::sort(in.begin(), in.end());
            files.insert(files.end(), in.begin(), in.end());
        } else {
            files.push_back(a);
        }
    }
    if (files.empty() || codings.empty()) {
        std::fprintf(stderr, "usage: bench_coding PATH... -- TYPE:METHOD:FILTER[:MODEL_MiB"
                             "[:BUFFER_KiB[:TABLE]]]...\n");
        return 2;
    }
    uint64_t input = 0;
    for (const std::string& f : files) input += fs::file_size(f);
    std::string name = "bench_coding_";
    name += std::to_string(getpid());
    name += ".jq";
    const std::string out = fs::temp_directory_path() / name;
    std::printf("%zu files, %llu bytes\n", files.size(), static_cast<unsigned long long>(input));
    for (const std::string& c : codings) {
        BlockOptions o;
        if (!parseCoding(c, input, o)) {
            std::fprintf(stderr, "bench_coding: cannot read the coding '%s'\n", c.c_str());
            return 2;
        }
        ArchiveWriter w;
        w.setOverwrite(true);
        w.beginBlock(o);
        for (size_t k = 0; k < files.size(); ++k) {
            FileEntry e;
            e.name = "f";
            e.name += std::to_string(k);
            w.addFileFromPath(e, files[k]);
        }
        const double t0 = cpuSeconds();
        const ErrorCode e = w.write(out);
        const double t = cpuSeconds() - t0;
        if (e < 0) {
            std::printf("%-22s failed (%d) %s\n", c.c_str(), e, w.errorText().c_str());
            continue;
        }
        const uint64_t size = fs::file_size(out);
        ExtractOptions options;
        options.testOnly = true;
        MessageCatalogue messages;
        ArchiveReader reader(options, messages);
        ProgressSink progress;
        const double d0 = cpuSeconds();
        ErrorCode d = reader.openArchive(out);
        if (d == kOk) d = extractAll(reader, progress);
        const double decode = cpuSeconds() - d0;
        if (d != kOk) {
            std::printf("%-22s does not test clean (%d)\n", c.c_str(), d);
            continue;
        }
        std::printf("%-22s %10llu  ratio %7.3f  encode %6.2f s  decode %6.2f s  model %d MiB  "
                    "buffer %d KiB\n",
                    c.c_str(), static_cast<unsigned long long>(size),
                    static_cast<double>(input) / static_cast<double>(size), t, decode,
                    o.modelSize >> 20, o.bufferSize >> 10);
        std::fflush(stdout);
    }
    fs::remove(out);
    return 0;
}
