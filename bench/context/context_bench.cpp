// Method-3 figures on a set of files coded as one solid block: compression ratio, encode and
// decode speed (CPU time of this process) and the decoder's peak memory (a fresh process).
//
//   context_bench [--model MiB] [--buffer MiB] [--filter 0|17|18] [--structured]
//                 [--ratio-only] [--keep CODED] PATH...
//   context_bench [options] --decode-child CODED BYTES [--out FILE]
//
// --keep leaves the coded stream in CODED; --decode-child then decodes it alone (under
// perf stat, for instance) and prints CPU seconds and peak RSS in KiB; --out also writes the
// decoded bytes to FILE, to compare them with the input.
//
// A PATH that is a directory contributes its regular files in sorted order. Compare with
// bench/context/compare.sh, which runs 7-Zip's PPMd and xz on the same files.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coder/range_decoder.h"
#include "filters/text_filters.h"
#include "methods/context/context_stage.h"
#include "methods/context/log_table.h"
#include "writer/context_encoder.h"
#include "coder/range_encoder.h"

namespace {

using namespace jq;

// Counts the CPU time of all threads of this process but not of its children, so the decoding
// child has to measure and report its own. Only differences between two calls are meaningful.
double cpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Appends to out without clearing it. main uses this to join all its inputs into one buffer, while
// decodeChild passes an empty vector.
bool readFile(const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// Sizes are in bytes, though the command line gives MiB. Encoder and decoder must be built from
// the same values, so main passes all four on to the child process.
struct Options {
    uint32_t modelSize = 256u << 20;
    uint32_t bufferSize = 16u << 20;
    int filter = 0;
    bool structured = false;
};

// Decodes n bytes of coded into out; returns CPU seconds.
double decode(const Options& o, const std::vector<uint8_t>& coded, std::vector<uint8_t>& out,
              size_t n) {
    // Filling the output before the clock starts keeps its allocation and first page touches out
    // of the decode time.
    out.assign(n, 0);
    double t0 = cpuSeconds();
    MemorySource src(coded);
    RangeDecoder coder;
    // The range decoder is started on the source first, because the stage started below draws its
    // input from it.
    coder.start(src);
    // The context model is wrapped by the stages for the chosen filter. Only the outermost stage
    // is started, read and finished here.
    std::unique_ptr<DecodeStage> top(stackTextFilters(
        new ContextModelStage(o.modelSize, o.bufferSize, o.structured), o.filter, 3));
    if (top->start(coder) != kOk) {
        std::fprintf(stderr, "decoder start failed\n");
        std::exit(1);
    }
    // The caller supplies the decoded length n: main knows it from the input, and the child gets
    // it on its command line.
    top->read(out.data(), n);
    top->finish();
    return cpuSeconds() - t0;
}

// The single line on standard output, CPU seconds then peak KiB, is what main parses with fscanf,
// so the two formats must change together. Errors print nothing there, which main notices as
// missing numbers.
int decodeChild(const Options& o, const char* codedPath, size_t n, const char* outPath) {
    std::vector<uint8_t> coded, out;
    if (!readFile(codedPath, coded)) return 2;
    double t = decode(o, coded, out, n);
    // The time was already taken inside decode, so writing this file does not change the speed
    // reported.
    if (outPath) {
        FILE* f = std::fopen(outPath, "wb");
        if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
            std::fprintf(stderr, "cannot write %s\n", outPath);
            return 1;
        }
        std::fclose(f);
    }
    // On Linux ru_maxrss is in KiB and is the peak over the whole life of the process, so it also
    // includes the coded input and the decoded output held in memory.
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%.6f %ld\n", t, ru.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Done before the arguments are looked at, so that the table is ready on both paths, the
    // decoding child's and the encoder's.
    fillLogTable();
    Options o;
    std::vector<std::string> paths;
    const char* childCoded = nullptr;
    bool ratioOnly = false;
    const char* keepPath = nullptr;
    const char* outPath = nullptr;
    size_t childSize = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--model" && i + 1 < argc) {
            // MiB to bytes: --model 64 gives 67,108,864.
            o.modelSize = static_cast<uint32_t>(std::atoi(argv[++i])) << 20;
        } else if (a == "--buffer" && i + 1 < argc) {
            o.bufferSize = static_cast<uint32_t>(std::atoi(argv[++i])) << 20;
        } else if (a == "--filter" && i + 1 < argc) {
            o.filter = std::atoi(argv[++i]);
        } else if (a == "--ratio-only") {
            ratioOnly = true;
        } else if (a == "--keep" && i + 1 < argc) {
            keepPath = argv[++i];
        } else if (a == "--out" && i + 1 < argc) {
            outPath = argv[++i];
        } else if (a == "--structured") {
            o.structured = true;
        } else if (a == "--decode-child" && i + 2 < argc) {
            childCoded = argv[++i];
            childSize = std::strtoull(argv[++i], nullptr, 10);
        } else {
            paths.push_back(a);
        }
    }
    // Checked only after the whole command line is read, so options placed after --decode-child,
    // such as --out, still count.
    if (childCoded) return decodeChild(o, childCoded, childSize, outPath);
    if (paths.empty()) {
        std::fprintf(stderr,
                     "usage: context_bench [--model MiB] [--buffer MiB] [--filter N] "
                     "[--structured] PATH...\n");
        return 2;
    }

    std::vector<std::string> files;
    for (const std::string& p : paths) {
        if (std::filesystem::is_directory(p)) {
            std::vector<std::string> in;
            for (auto& e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file()) in.push_back(e.path().string());
            // Directory iteration order is unspecified, and in one solid block the order of files
            // affects the coded size. Sorting keeps the results repeatable.
            std::sort(in.begin(), in.end());
            files.insert(files.end(), in.begin(), in.end());
        } else {
            files.push_back(p);
        }
    }
    // The files are simply laid end to end; no names or boundaries are coded, so the figures are
    // those of the bare method without an archive around it.
    std::vector<uint8_t> data;
    for (const std::string& f : files) {
        if (!readFile(f, data)) {
            std::fprintf(stderr, "cannot read %s\n", f.c_str());
            return 1;
        }
    }

    VectorSink sink;
    std::string events;
    double t0 = cpuSeconds();
    {
        // The block ends the life of the encoder and its model before any decoder is built in this
        // process.
        RangeEncoder coder(sink);
        ContextModelEncoder enc(o.modelSize, o.bufferSize, o.structured, o.filter);
        enc.start(coder);
        enc.write(data.data(), data.size());
        // The encoder is finished before the range coder, since it writes through that coder. The
        // coder's own finish has to come last to complete the stream.
        enc.finish();
        coder.finish();
        // m refers to the model inside the encoder, so the text of its counters must be built
        // before the block ends.
        const ContextModel& m = enc.model();
        events = "restarts " + std::to_string(m.restarts()) + "  ageings " +
                 std::to_string(m.ageings()) + "  slides " + std::to_string(m.slides()) +
                 "  match-coded " + std::to_string(m.matchCoded());
    }
    double encodeTime = cpuSeconds() - t0;
    // Comes before the --ratio-only return, so the two options can be combined.
    if (keepPath) {
        FILE* f = std::fopen(keepPath, "wb");
        if (!f || std::fwrite(sink.bytes.data(), 1, sink.bytes.size(), f) != sink.bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", keepPath);
            return 1;
        }
        std::fclose(f);
    }

    if (ratioOnly) {
        // Here the ratio is input over coded size, so larger is better: 4,000,000 bytes coded in
        // 1,000,000 print 4.000.
        std::printf("bytes %zu  coded %zu  ratio %.3f  encode %.2f MB/s\n", data.size(),
                    sink.bytes.size(),
                    static_cast<double>(data.size()) / static_cast<double>(sink.bytes.size()),
                    static_cast<double>(data.size()) / 1e6 / encodeTime);
        std::printf("%s\n", events.c_str());
        return 0;
    }
    // Decode in a fresh process so that its peak memory is the decoder's own.
    char codedPath[] = "/tmp/context_bench_XXXXXX";
    // mkstemp creates the file and replaces the X's in codedPath with its real name, which the
    // command below and the later removal both use.
    int fd = mkstemp(codedPath);
    if (fd < 0 || write(fd, sink.bytes.data(), sink.bytes.size()) !=
                      static_cast<ssize_t>(sink.bytes.size())) {
        std::fprintf(stderr, "cannot write temporary file\n");
        return 1;
    }
    close(fd);
    // The shifts turn bytes back into the MiB that the child's options expect: 16,777,216 becomes
    // 16.
    std::string cmd = "/proc/self/exe --model " + std::to_string(o.modelSize >> 20) + " --buffer " +
                      std::to_string(o.bufferSize >> 20) + " --filter " + std::to_string(o.filter) +
                      (o.structured ? " --structured" : "") + " --decode-child " + codedPath + " " +
                      std::to_string(data.size());
    // popen runs the command through a shell, where /proc/self/exe would mean the shell itself.
    // The link is therefore resolved here, and the path found replaces the placeholder at the
    // start of cmd.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    cmd.replace(0, std::strlen("/proc/self/exe"), self);
    FILE* child = popen(cmd.c_str(), "r");
    double decodeTime = 0;
    long peakKiB = 0;
    // Both numbers must arrive; a child that failed printed none, so fewer than two means that
    // there is nothing to report.
    if (!child || std::fscanf(child, "%lf %ld", &decodeTime, &peakKiB) != 2) {
        std::fprintf(stderr, "decode process failed\n");
        return 1;
    }
    pclose(child);

    // Check the round trip here too.
    std::vector<uint8_t> back;
    // The returned time is ignored: the speed printed below is the child's, and this pass only
    // supplies the bytes to compare.
    decode(o, sink.bytes, back, data.size());
    std::remove(codedPath);
    bool ok = back == data;

    double mb = static_cast<double>(data.size()) / 1e6;
    // Bits per byte is 8 divided by the ratio, so a ratio of 4 gives 2.0000.
    std::printf("files %zu  bytes %zu  coded %zu  ratio %.3f  bits/byte %.4f\n", files.size(),
                data.size(), sink.bytes.size(),
                static_cast<double>(data.size()) / static_cast<double>(sink.bytes.size()),
                8.0 * static_cast<double>(sink.bytes.size()) / static_cast<double>(data.size()));
    std::printf("encode %.2f MB/s  decode %.2f MB/s (CPU time)  decoder peak RSS %.1f MiB\n",
                mb / encodeTime, mb / decodeTime, static_cast<double>(peakKiB) / 1024.0);
    std::printf("%s\n", events.c_str());
    std::printf("model %u MiB  buffer %u MiB  filter %d  structured %d  round trip %s\n",
                o.modelSize >> 20, o.bufferSize >> 20, o.filter, o.structured ? 1 : 0,
                ok ? "ok" : "FAILED");
    // A failed round trip also shows in the exit status, so a script need not read the output.
    return ok ? 0 : 1;
}
