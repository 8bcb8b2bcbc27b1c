// End-to-end extraction throughput and peak memory: `jqarc x` on a method-1 archive of about
// 50 MB of files, beside `unzip` on a zip and `xz -d` on a tar.xz of the same files.
//
// usage: bench_extract [MEGABYTES] [JQARC]
// With JQ_BENCH_KEEP set in the environment, the work folder is left for a closer look.
// The files are generated (text, records, code-like and incompressible data, fixed seed), so
// the figures are comparable between runs and machines.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Run {
    double seconds = 0;     // wall time
    double cpuSeconds = 0;  // user + system time of the command (steadier on a busy machine)
    long peakKb = 0;
    int status = -1;
};

// Runs a shell command and measures its wall time and the peak resident size of its children.
Run measure(const std::string& command) {
    Run r;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                   usage.ru_stime.tv_usec / 1e6;
    // The largest resident size in the waited-for tree: the tool's own (the shell is smaller).
    r.peakKb = usage.ru_maxrss;
    return r;
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
}

// About `total` bytes of files of several kinds below dir.
uint64_t makeFiles(const std::string& dir, uint64_t total) {
    std::mt19937_64 rng(20261215);
    const char* words[] = {"the",     "archive", "block", "stream", "of",   "and",
                           "decoder", "file",    "to",    "a",      "is",   "volume",
                           "table",   "range",   "model", "in",     "with", "catalogue",
                           "entry",   "filter",  "data",  "each",   "for",  "window"};
    const int nWords = sizeof words / sizeof *words;
    uint64_t written = 0;
    int n = 0;
    mkdir((dir + "/text").c_str(), 0777);
    mkdir((dir + "/data").c_str(), 0777);
    mkdir((dir + "/bin").c_str(), 0777);
    while (written < total) {
        std::string s;
        std::string path;
        int kind = n % 10;
        size_t size = 20000 + rng() % 600000;
        if (kind < 6) {  // text with a skewed word choice
            path = dir + "/text/doc" + std::to_string(n) + ".txt";
            while (s.size() < size) {
                uint64_t x = rng();
                int w = static_cast<int>((x % nWords) * (x % nWords) / nWords);
                s += words[w];
                s += (x >> 40) % 13 == 0 ? ".\n" : " ";
            }
        } else if (kind < 8) {  // fixed-size records
            path = dir + "/data/rec" + std::to_string(n) + ".dat";
            uint32_t id = static_cast<uint32_t>(rng());
            while (s.size() < size) {
                char rec[32] = {};
                uint32_t v = id++;
                std::memcpy(rec, &v, 4);
                uint64_t r = rng() % 1000;
                std::memcpy(rec + 8, &r, 8);
                std::snprintf(rec + 16, 16, "item%06u", v % 1000000);
                s.append(rec, 32);
            }
        } else if (kind < 9) {  // code-like bytes: a small alphabet with repeats
            path = dir + "/bin/prog" + std::to_string(n) + ".bin";
            while (s.size() < size) {
                uint64_t x = rng();
                if (x % 4 == 0 && s.size() > 64) {
                    size_t from = s.size() - 1 - (x >> 8) % 60;
                    for (int k = 0; k < 8; ++k) s.push_back(s[from + k]);
                } else {
                    s.push_back(static_cast<char>("\x8b\x45\x89\xe8\x00\x0f\xff\x48"[x % 8]));
                }
            }
        } else {  // incompressible
            path = dir + "/bin/noise" + std::to_string(n) + ".bin";
            s.resize(size / 4);
            for (auto& c : s) c = static_cast<char>(rng());
        }
        writeFile(path, s);
        written += s.size();
        ++n;
    }
    return written;
}

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void report(const char* what, const Run& r, uint64_t bytes, uint64_t packed) {
    if (r.status != 0) {
        std::printf("%-26s failed (exit status %d)\n", what, r.status);
        return;
    }
    std::printf(
        "%-26s %7.3f s wall %7.3f s cpu  %7.1f MB/s (cpu)  peak %6.1f MB  packed %6.2f MB\n", what,
        r.seconds, r.cpuSeconds, bytes / 1e6 / r.cpuSeconds, r.peakKb / 1024.0, packed / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50;
    std::string jqarc = argc > 2 ? argv[2] : JQARC_PATH;
    char tmpl[] = "/tmp/jqbenchXXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string src = dir + "/files";
    mkdir(src.c_str(), 0777);
    uint64_t bytes = makeFiles(src, megabytes * 1000000);
    std::printf("%llu bytes of files in %s\n", static_cast<unsigned long long>(bytes), src.c_str());

    auto q = [](const std::string& s) { return "'" + s + "'"; };
    std::string jq = dir + "/files.jq", zip = dir + "/files.zip", txz = dir + "/files.tar.xz";
    Run packJq =
        measure("cd " + q(dir) + " && " + q(jqarc) + " a files.jq files -m1 -r >/dev/null");
    Run packZip = measure("cd " + q(dir) + " && zip -q -r files.zip files");
    Run packXz = measure("cd " + q(dir) + " && tar cf - files | xz -6 -T1 > files.tar.xz");
    std::printf("\npacking (for reference):\n");
    report("jqarc a -m1", packJq, bytes, fileSize(jq));
    report("zip -r", packZip, bytes, fileSize(zip));
    report("tar | xz -6", packXz, bytes, fileSize(txz));

    std::printf("\nextraction of the same %.1f MB:\n", bytes / 1e6);
    Run x = measure(q(jqarc) + " x " + q(jq) + " -o " + q(dir + "/out-jq") + " -y >/dev/null");
    report("jqarc x (method 1)", x, bytes, fileSize(jq));
    Run u = measure("unzip -q -o " + q(zip) + " -d " + q(dir + "/out-zip"));
    report("unzip (deflate)", u, bytes, fileSize(zip));
    Run d = measure("xz -d -k -T1 -c " + q(txz) + " > " + q(dir + "/files.tar"));
    report("xz -d (to tar, no files)", d, bytes, fileSize(txz));
    Run t = measure("cd " + q(dir) +
                    " && mkdir out-xz && xz -d -T1 -c files.tar.xz | tar xf - -C out-xz");
    report("xz -d | tar x", t, bytes, fileSize(txz));

    int same =
        std::system(("diff -r " + q(src) + " " + q(dir + "/out-jq/files") + " >/dev/null").c_str());
    std::printf("\njqarc output identical to the input: %s\n", same == 0 ? "yes" : "NO");
    if (std::getenv("JQ_BENCH_KEEP"))
        std::printf("files kept in %s\n", dir.c_str());
    else
        std::system(("rm -rf " + q(dir)).c_str());
    return same == 0 ? 0 : 1;
}
