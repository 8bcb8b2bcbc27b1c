// LZ method 2 beside method 1: decode speed and compression ratio on text and on x86 code, and
// what the executable filter gains on x86 code (coded size with and without it).
//
// Usage: bench_lz2 [--parse N] [file...]   (default: C headers from /usr/include and MinGW's i686
// DLLs; --parse: the encoders' parse window, 0 for the lazy choice)
// tableSize 1024, bufferSize 4 MiB; the decode speed is the average over three decodes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "coder/range_encoder.h"
#include "filters/exe_filter.h"
#include "methods/lz/lz2_stage.h"
#include "writer/filter_transforms.h"
#include "writer/lz2_encoder.h"
#include "writer/lz_encoder.h"

using namespace jq;
using Bytes = std::vector<uint8_t>;

namespace {

// Elapsed time from a clock that never steps back, not processor time, so other load on the
// machine shows in the figures.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Result {
    size_t coded = 0;
    double encodeMBs = 0, decodeMBs = 0;
    bool ok = false;
};

// Codes data once and decodes it three times. With exe set, the forward filter runs before the
// encoding clock starts, while the reverse filter is part of the decoding time. Both speeds count
// the original bytes.
Result run(const Bytes& data, int method, int tableSize, int bufferSize, bool exe,
           const LzSearchOptions& options) {
    Result r;
    Bytes input = data;
    // The whole set is filtered as one file. input starts as a copy of data and must be emptied
    // first, since the filtered bytes go into it; finish() comes after the last put().
    if (exe) {
        ExeForward fwd;
        fwd.beginFile(data.size());
        input.clear();
        fwd.put(data.data(), data.size(), input);
        fwd.finish(input);
    }
    VectorSink sink;
    RangeEncoder coder(sink);
    double t = now();
    std::unique_ptr<EncodeStage> enc;
    if (method == 2)
        enc = std::make_unique<Lz2Encoder>(tableSize, bufferSize, options);
    else
        enc = std::make_unique<LzEncoder>(tableSize, bufferSize, options);
    enc->start(coder);
    enc->write(input.data(), input.size());
    enc->finish();
    coder.finish();
    r.encodeMBs = data.size() / (now() - t) / 1e6;
    r.coded = sink.bytes.size();

    Bytes out(data.size());
    t = now();
    const int reps = 3;
    for (int k = 0; k < reps; ++k) {
        MemorySource src(sink.bytes);
        RangeDecoder dec;
        dec.start(src);
        DecodeStage* top =
            method == 2 ? new Lz2Stage(tableSize, bufferSize) : new LzStage(tableSize, bufferSize);
        ExeFilter* filter = nullptr;
        // The filter takes the method's stage as its source, so reading from top passes through
        // both and gives unfiltered bytes.
        if (exe) top = filter = new ExeFilter(top);
        top->start(dec);
        // Has to come before the first read, with the same size that the forward filter was given.
        if (filter) filter->beginFile(data.size());
        top->read(out.data(), out.size());
        top->finish();
        delete top;
    }
    // All three decodes share one clock reading: 3 × 4,000,000 bytes in 0.1 s give 120 MB/s. The
    // comparison comes after it and is not timed.
    r.decodeMBs = reps * data.size() / (now() - t) / 1e6;
    r.ok = out == data;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, Bytes>> sets;
    LzSearchOptions options;
    int first = 1;
    // --parse is recognised only as the first argument and with a value after it; everything from
    // index first on is a file name.
    if (argc > 2 && std::string(argv[1]) == "--parse") {
        options.parseWindow = std::atoi(argv[2]);
        first = 3;
    }
    if (argc > first) {
        for (int i = first; i < argc; ++i) sets.emplace_back(argv[i], readFile(argv[i]));
    } else {
        // About 4 MB of C headers, and x86 code: the first 4 MiB of MinGW's i686 libstdc++ and
        // the whole of its libgcc.
        Bytes text;
        // A missing directory gives the end iterator at once, so text stays empty and the set is
        // skipped below. The 4 MiB limit is tested between files, so the last header is still
        // added whole.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator("/usr/include", ec);
             it != std::filesystem::recursive_directory_iterator() && text.size() < (4u << 20);
             it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->path().extension() != ".h") continue;
            Bytes b = readFile(it->path().string());
            text.insert(text.end(), b.begin(), b.end());
        }
        sets.emplace_back("C headers", text);
        Bytes code = readFile("/usr/lib/gcc/i686-w64-mingw32/12-posix/libstdc++-6.dll");
        // Only ever shortens: without the test, resize would pad a smaller file with zero bytes.
        if (code.size() > (4u << 20)) code.resize(4u << 20);
        sets.emplace_back("libstdc++-6.dll, first 4 MiB", code);
        sets.emplace_back("libgcc_s_dw2-1.dll",
                          readFile("/usr/lib/gcc/i686-w64-mingw32/12-posix/libgcc_s_dw2-1.dll"));
    }
    std::printf(
        "tableSize 1024, bufferSize 4 MiB, parse window %d\n%-44s %6s %10s %9s %7s %9s %9s\n",
        options.parseWindow, "data", "method", "bytes", "coded", "ratio", "enc MB/s", "dec MB/s");
    for (const auto& [name, data] : sets) {
        // Covers files that could not be read, and keeps the ratio from dividing by zero.
        if (data.empty()) continue;
        const bool x86 = x86ImageOf(data.data(), data.size()) != X86Image::kNone;
        // Data recognised as an x86 image gets four rows, methods 1 and 2 without the filter and
        // then with it; other data gets two.
        for (int exe = 0; exe <= (x86 ? 1 : 0); ++exe) {
            for (int method = 1; method <= 2; ++method) {
                const Result r = run(data, method, 1024, 4 << 20, exe != 0, options);
                // Long names keep their last 27 characters after "...", 30 in all; with the 12 of
                // the filter suffix that makes 42, which fits the 44-character column.
                std::string label = name.size() > 30 ? "..." + name.substr(name.size() - 27) : name;
                if (exe) label += " +exe filter";
                std::printf("%-44s %6d %10zu %9zu %7.3f %9.2f %9.2f%s\n", label.c_str(), method,
                            data.size(), r.coded, static_cast<double>(r.coded) / data.size(),
                            r.encodeMBs, r.decodeMBs, r.ok ? "" : "  ROUND TRIP FAILED");
            }
        }
    }
    return 0;
}
