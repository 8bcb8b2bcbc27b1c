// LZ method 2 beside method 1: decode speed and compression ratio on text and on x86 code, and
// what the executable filter gains on x86 code (coded size with and without it).
//
// Usage: bench_lz2 [file...]   (default: C headers from /usr/include and MinGW's i686 DLLs)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "filters/exe_filter.h"
#include "methods/lz/lz2_stage.h"
#include "writer/filter_transforms.h"
#include "writer/lz2_encoder.h"
#include "writer/lz_encoder.h"
#include "writer/range_encoder.h"

using namespace jq;
using Bytes = std::vector<uint8_t>;

namespace {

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

Result run(const Bytes& data, int method, int tableSize, int bufferSize, bool exe) {
    Result r;
    Bytes input = data;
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
        enc = std::make_unique<Lz2Encoder>(tableSize, bufferSize);
    else
        enc = std::make_unique<LzEncoder>(tableSize, bufferSize);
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
        if (exe) top = filter = new ExeFilter(top);
        top->start(dec);
        if (filter) filter->beginFile(data.size());
        top->read(out.data(), out.size());
        top->finish();
        delete top;
    }
    r.decodeMBs = reps * data.size() / (now() - t) / 1e6;
    r.ok = out == data;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, Bytes>> sets;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) sets.emplace_back(argv[i], readFile(argv[i]));
    } else {
        Bytes text;
        for (const char* h :
             {"/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/unistd.h",
              "/usr/include/string.h", "/usr/include/math.h", "/usr/include/wchar.h",
              "/usr/include/fcntl.h", "/usr/include/signal.h"}) {
            Bytes b = readFile(h);
            text.insert(text.end(), b.begin(), b.end());
        }
        sets.emplace_back("C headers", text);
        for (const char* dll : {"/usr/lib/gcc/i686-w64-mingw32/12-posix/libstdc++-6.dll",
                                "/usr/lib/gcc/i686-w64-mingw32/12-posix/libgcc_s_dw2-1.dll",
                                "/usr/i686-w64-mingw32/lib/zlib1.dll"})
            sets.emplace_back(dll, readFile(dll));
    }
    std::printf("tableSize 16384, bufferSize 16 MiB\n%-44s %6s %10s %9s %7s %9s %9s\n", "data",
                "method", "bytes", "coded", "ratio", "enc MB/s", "dec MB/s");
    for (const auto& [name, data] : sets) {
        if (data.empty()) continue;
        const bool x86 = looksLikeX86Executable(data.data(), data.size());
        for (int exe = 0; exe <= (x86 ? 1 : 0); ++exe) {
            for (int method = 1; method <= 2; ++method) {
                const Result r = run(data, method, 16384, 16 << 20, exe != 0);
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
