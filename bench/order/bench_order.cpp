// The cost of ordering files by likeness (writer/file_order.h), and the orders themselves, so
// that each step can be measured with bench_coding or jqarc on the files in that order.
//
// Usage: bench_order [--steps N] [--list] DIR...
//   Takes the regular files below each DIR (sorted by path, as jqarc collects them), reads
//   their signatures and orders them with the steps N (a sum of 1: identical files adjacent,
//   2: by extension, then name, 4: chained by content signature; default 7). Prints
//   the files, the bytes and the seconds the signatures and the ordering took; with --list, the
//   paths in their order instead, one a line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "writer/file_order.h"

using namespace jq;
namespace fs = std::filesystem;

namespace {

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    unsigned steps = kOrderAll;
    bool list = false;
    std::vector<std::string> dirs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--steps" && i + 1 < argc) {
            steps = static_cast<unsigned>(std::atoi(argv[++i]));
        } else if (a == "--list") {
            list = true;
        } else if (!a.empty() && a[0] != '-') {
            dirs.push_back(a);
        } else {
            std::fprintf(stderr, "usage: bench_order [--steps N] [--list] DIR...\n");
            return 2;
        }
    }
    std::vector<OrderedFile> files;
    uint64_t total = 0;
    for (const std::string& dir : dirs) {
        std::vector<std::string> paths;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && !e.is_symlink()) paths.push_back(e.path().string());
        std::sort(paths.begin(), paths.end());
        for (const std::string& p : paths) {
            std::string stored = p;
            std::replace(stored.begin(), stored.end(), '/', '\\');
            const uint64_t size = fs::file_size(p);
            total += size;
            files.push_back({p, stored, size});
        }
    }
    const double t0 = wallSeconds();
    std::vector<FileSignature> signatures;
    for (const OrderedFile& f : files) signatures.push_back(readSignature(f.hostPath, f.size));
    const double t1 = wallSeconds();
    const std::vector<size_t> order = orderByLikeness(files, signatures, steps);
    const double t2 = wallSeconds();
    if (list) {
        for (size_t i : order) std::printf("%s\n", files[i].hostPath.c_str());
        return 0;
    }
    std::printf("%zu files, %.1f MB: signatures %.3f s, order (steps %u) %.3f s\n", files.size(),
                static_cast<double>(total) / 1e6, t1 - t0, steps, t2 - t1);
    return 0;
}
