// Decoding speed of methods 0 and 1 and the compression ratio of method 1, on a fixed mix of
// real files, beside gzip -9 and xz -9 on the same bytes.
//
//   bench_lz [--files DIR] [--table N] [--buffer N] [--chain N] [--repeat N] [--external 0|1]
//
// Without --files the mix is: the license texts of /usr/share/common-licenses, uncompressed text
// files of /usr/share/doc (by path order, up to 3 MB), and ELF programs of /usr/bin between 100 KB
// and 3 MB (by name order, up to 6 MB). With --files, every regular file below DIR, by path order.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "methods/lz/lz_stage.h"
#include "methods/lz/stored_stage.h"
#include "writer/lz_encoder.h"

namespace fs = std::filesystem;
using namespace jq;

namespace {

// A file that can't be opened comes back as an empty vector, with no error reported.
std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

// Errors go into ec instead of being thrown, so a missing directory gives an empty list, and a
// walk that fails midway ends there with the paths found so far. Directory order is unspecified,
// so the final sort is what makes the mix the same from run to run.
std::vector<fs::path> sortedFiles(const fs::path& dir, bool recursive) {
    std::vector<fs::path> v;
    std::error_code ec;
    if (recursive) {
        for (auto it = fs::recursive_directory_iterator(dir, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // is_regular_file follows symbolic links, so the second test is needed to keep linked
            // files from being counted again under another name.
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) v.push_back(it->path());
        }
    } else {
        for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) v.push_back(it->path());
        }
    }
    std::sort(v.begin(), v.end());
    return v;
}

// Accepts only bytes 0x01 to 0x7F, so a single accented letter in UTF-8 rejects the file. The
// length test also makes d[0] and d[1] valid to read. In the default mix a rejected doc file is
// left out; with --files the answer only decides which byte total it counts towards.
bool isText(const std::vector<uint8_t>& d) {
    if (d.size() < 2048) return false;
    if (d[0] == 0x1F && d[1] == 0x8B) return false;  // gzip
    for (uint8_t b : d) {
        if (b == 0 || b >= 0x80) return false;
    }
    return true;
}

// The files lie end to end in data with no separators; as long as they are added through add(),
// textBytes + binaryBytes equals data.size().
struct Mix {
    std::vector<uint8_t> data;
    size_t textBytes = 0, binaryBytes = 0, files = 0;
};

void add(Mix& m, const std::vector<uint8_t>& d, bool text) {
    m.data.insert(m.data.end(), d.begin(), d.end());
    (text ? m.textBytes : m.binaryBytes) += d.size();
    ++m.files;
}

Mix defaultMix() {
    Mix m;
    for (const fs::path& p : sortedFiles("/usr/share/common-licenses", false))
        add(m, readFile(p), true);
    // Counts the doc files only, not the licenses. The limit is tested before a file is read and
    // files are never cut, so the total can pass it: at 2,990,000 bytes a 50,000-byte file is
    // still taken whole, giving 3,040,000.
    size_t text = 0;
    for (const fs::path& p : sortedFiles("/usr/share/doc", true)) {
        if (text >= 3000000) break;
        const std::vector<uint8_t> d = readFile(p);
        if (!isText(d)) continue;
        add(m, d, true);
        text += d.size();
    }
    size_t bin = 0;
    for (const fs::path& p : sortedFiles("/usr/bin", false)) {
        if (bin >= 6000000) break;
        std::error_code ec;
        // The size is checked before reading, so programs out of range are never loaded. On an
        // error the returned size is meaningless, hence ec is tested first.
        const auto size = fs::file_size(p, ec);
        if (ec || size < 100000 || size > 3000000) continue;
        const std::vector<uint8_t> d = readFile(p);
        // The literal is split because a hex escape takes every hex digit after it: in one piece,
        // the E of ELF would become part of \x7F.
        if (d.size() < 4 || std::memcmp(d.data(),
                                        "\x7F"
                                        "ELF",
                                        4) != 0)
            continue;
        add(m, d, false);
        bin += d.size();
    }
    return m;
}

// Processor time, not wall time: the figures stay comparable on a loaded machine.
double cpuNow() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}
// User plus system time of the children that have ended and been waited for. The figure only grows
// over the life of the process, so callers must take the difference of two readings.
double childCpu() {
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec * 1e-6;
}

// Returns the fastest of the passes. Decoding uses up its source, so each pass builds a new
// source, range decoder and stage, and that setup is part of the time. out must already have the
// decoded length, because its size alone decides how much is read; the caller compares the
// contents afterwards.
template <class Stage>
double decodeSeconds(const std::vector<uint8_t>& coded, std::vector<uint8_t>& out, Stage&& make,
                     int repeat) {
    double best = 1e9;
    for (int r = 0; r < repeat; ++r) {
        const double t0 = cpuNow();
        MemorySource src(coded);
        RangeDecoder d;
        d.start(src);
        auto stage = make();
        stage->start(d);
        // The extractor asks for 16384-byte chunks.
        for (size_t at = 0; at < out.size(); at += 16384) {
            // The last chunk is cut to what is left: 40,000 bytes are read as 16,384, 16,384 and
            // 7,232.
            stage->read(out.data() + at, std::min<size_t>(16384, out.size() - at));
        }
        stage->finish();
        best = std::min(best, cpuNow() - t0);
    }
    return best;
}

// Processor time of a shell command's children (the compressor; the shell itself is tiny).
double runSeconds(const std::string& cmd, int repeat) {
    double best = 1e9;
    for (int r = 0; r < repeat; ++r) {
        const double t0 = childCpu();
        // A command that can't be run or exits with an error gives -1, which can't be mistaken for
        // a time; main leaves out a tool's row when its compression returned it.
        if (std::system(cmd.c_str()) != 0) return -1;
        best = std::min(best, childCpu() - t0);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int tableSize = 4096, bufferSize = 16 << 20, repeat = 3;
    bool external = true;
    LzSearchOptions options;
    const char* files = nullptr;
    // Arguments are taken in pairs, an option and its value. The value is converted before the
    // option is known; for --files the number is simply not used.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const int value = atoi(argv[i + 1]);
        if (opt == "--files") {
            files = argv[i + 1];
        } else if (opt == "--table") {
            tableSize = value;
        } else if (opt == "--buffer") {
            bufferSize = value;
        } else if (opt == "--chain") {
            options.maxChain = value;
        } else if (opt == "--parse") {
            options.parseWindow = value;
        } else if (opt == "--repeat") {
            repeat = value;
        } else if (opt == "--external") {
            external = value != 0;
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    Mix mix;
    if (files) {
        for (const fs::path& p : sortedFiles(files, true)) {
            const std::vector<uint8_t> d = readFile(p);
            add(mix, d, isText(d));
        }
    } else {
        mix = defaultMix();
    }
    const std::vector<uint8_t>& data = mix.data;
    // The ratios below divide by data.size(), so an empty mix has to stop here.
    if (data.empty()) {
        std::fprintf(stderr, "no input files\n");
        return 1;
    }
    const double mb = data.size() / 1e6;
    std::printf("input: %zu files, %zu bytes (text %zu, binary %zu)\n", mix.files, data.size(),
                mix.textBytes, mix.binaryBytes);
    std::printf("method 1: tableSize %d, bufferSize %d, chain %d, parse window %d\n\n", tableSize,
                bufferSize, options.maxChain, options.parseWindow);

    // Method 1.
    const double t0 = cpuNow();
    // The encoder writes through re1, so re1 must outlive it, and enc.finish() has to come before
    // re1.finish(), which ends the coded stream.
    VectorSink sink1;
    RangeEncoder re1(sink1);
    LzEncoder enc(tableSize, bufferSize, options);
    enc.start(re1);
    for (size_t at = 0; at < data.size(); at += 65536)
        enc.write(data.data() + at, std::min<size_t>(65536, data.size() - at));
    enc.finish();
    re1.finish();
    const double enc1 = cpuNow() - t0;
    std::vector<uint8_t> out(data.size());
    // The decoder gets the same tableSize and bufferSize as the encoder above.
    const double dec1 = decodeSeconds(
        sink1.bytes, out, [&] { return std::make_unique<LzStage>(tableSize, bufferSize); }, repeat);
    const bool ok1 = out == data;

    // Method 0.
    VectorSink sink0;
    RangeEncoder re0(sink0);
    StoredEncoder st;
    st.start(re0);
    st.write(data.data(), data.size());
    re0.finish();
    // out still holds the right bytes from method 1. Without clearing it, a method 0 decoder that
    // wrote nothing would pass the comparison below.
    std::fill(out.begin(), out.end(), 0);
    const double dec0 = decodeSeconds(
        sink0.bytes, out, [] { return std::make_unique<StoredStage>(); }, repeat);
    const bool ok0 = out == data;

    // gzip and xz on the same bytes.
    double gzEnc = -1, gzDec = -1, xzEnc = -1, xzDec = -1, gzSize = 0, xzSize = 0;
    if (external) {
        // The process id in the name keeps two runs at the same time out of each other's files.
        const std::string dir =
            (fs::temp_directory_path() / ("bench_lz." + std::to_string(getpid()))).string();
        fs::create_directories(dir);
        {
            // The inner block closes the stream, and so flushes it, before gzip opens the file.
            std::ofstream f(dir + "/mix", std::ios::binary);
            f.write(reinterpret_cast<const char*>(data.data()),
                    static_cast<std::streamsize>(data.size()));
        }
        // Compression runs once, decompression repeat times. -c leaves mix in place for xz, and
        // each decompression needs the file written by the line before it.
        gzEnc = runSeconds("gzip -9 -c " + dir + "/mix > " + dir + "/mix.gz", 1);
        gzDec = runSeconds("gzip -d -c " + dir + "/mix.gz > /dev/null", repeat);
        xzEnc = runSeconds("xz -9 -T1 -c " + dir + "/mix > " + dir + "/mix.xz", 1);
        xzDec = runSeconds("xz -d -c " + dir + "/mix.xz > /dev/null", repeat);
        std::error_code ec;
        // The sizes must be taken before the directory is removed.
        gzSize = static_cast<double>(fs::file_size(dir + "/mix.gz", ec));
        xzSize = static_cast<double>(fs::file_size(dir + "/mix.xz", ec));
        fs::remove_all(dir, ec);
    }

    std::printf("%-10s %12s %8s %12s %12s\n", "", "bytes", "ratio", "enc MB/s", "dec MB/s");
    // Encoding is not timed for method 0, so its column shows 0.0.
    std::printf("%-10s %12zu %8.3f %12.1f %12.1f %s\n", "method 0", sink0.bytes.size(),
                sink0.bytes.size() / static_cast<double>(data.size()), 0.0, mb / dec0,
                ok0 ? "" : "MISMATCH");
    std::printf("%-10s %12zu %8.3f %12.2f %12.1f %s\n", "method 1", sink1.bytes.size(),
                sink1.bytes.size() / static_cast<double>(data.size()), mb / enc1, mb / dec1,
                ok1 ? "" : "MISMATCH");
    if (gzEnc >= 0) {
        std::printf("%-10s %12.0f %8.3f %12.2f %12.1f\n", "gzip -9", gzSize, gzSize / data.size(),
                    mb / gzEnc, mb / gzDec);
    }
    if (xzEnc >= 0) {
        std::printf("%-10s %12.0f %8.3f %12.2f %12.1f\n", "xz -9", xzSize, xzSize / data.size(),
                    mb / xzEnc, mb / xzDec);
    }
    std::printf(
        "\nratio = coded bytes / input bytes. MB/s = input MB per processor second (best of\n"
        "%d decoding runs; for gzip and xz their own processor time).\n",
        repeat);
    // Only a failed round trip of method 0 or 1 makes the status 1; gzip and xz have no influence
    // on it.
    return ok0 && ok1 ? 0 : 1;
}
