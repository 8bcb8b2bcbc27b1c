// Archive creation: throughput and size of a whole archive (catalogue, block table, trailer
// included) written by the ArchiveWriter with each method, on C headers from /usr/include.
//
// Usage: bench_create [MEGABYTES]   (default 4; the input is the first headers found)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "writer/archive_writer.h"

using namespace jq;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    // The argument is in units of 2^20 bytes, so the default 4 asks for 4,194,304.
    const size_t want = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4) << 20;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    size_t total = 0;
    std::error_code ec;
    // The total is tested before each file is taken, so the last one may carry it past the limit.
    // The error_code overloads keep an unreadable folder from throwing.
    for (auto it = fs::recursive_directory_iterator("/usr/include", ec);
         it != fs::recursive_directory_iterator() && total < want; it.increment(ec)) {
        // Also skips folders and special files; the loop still advances through increment.
        if (ec || !it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        total += bytes.size();
        files.emplace_back(it->path().lexically_relative("/usr/include").string(),
                           std::move(bytes));
    }
    char leaf[32];
    // The process id keeps runs at the same time in separate folders.
    std::snprintf(leaf, sizeof leaf, "bench_create_%d", static_cast<int>(getpid()));
    const fs::path dir = fs::temp_directory_path() / leaf;
    fs::create_directories(dir);
    std::printf("input: %zu files, %.2f MB of C headers\n", files.size(), total / 1e6);
    std::printf("method  archive bytes  ratio   MB/s\n");
    // Each method gets a new writer with the same files and sizes, so the rows differ by method
    // alone.
    for (int method = 0; method <= 3; ++method) {
        ArchiveWriter w;
        BlockOptions o;
        o.method = method;
        o.bufferSize = 1 << 22;
        o.modelSize = 16 << 20;
        w.beginBlock(o);
        for (const auto& [name, bytes] : files) {
            FileEntry e;
            e.name = name;
            // Names are stored with backslashes as separators: sys/types.h becomes sys\types.h.
            for (char& c : e.name)
                if (c == '/') c = '\\';
            w.addFile(e, bytes);
        }
        char leaf[16];
        std::snprintf(leaf, sizeof leaf, "m%d.jq", method);
        const std::string out = (dir / leaf).string();
        // Starts after the files are added, so only write() is timed.
        auto t0 = std::chrono::steady_clock::now();
        // Only a negative code counts as failure, and the remaining methods are still measured.
        if (w.write(out) < 0) {
            std::printf("%d       failed: %s\n", method, w.errorText().c_str());
            continue;
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        uint64_t size = fs::file_size(out);
        // The ratio is archive size over input size, so smaller is better.
        std::printf("%d       %13llu  %5.3f  %5.2f\n", method,
                    static_cast<unsigned long long>(size), double(size) / total, total / 1e6 / s);
    }
    struct rusage ru;
    // This is the peak of the whole process, so it covers all four methods together, not the last
    // one.
    getrusage(RUSAGE_SELF, &ru);
    std::printf("peak memory: %ld MB (input held in memory)\n", ru.ru_maxrss / 1024);
    fs::remove_all(dir, ec);
    return 0;
}
