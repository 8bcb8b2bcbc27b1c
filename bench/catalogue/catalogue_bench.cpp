// Peak resident size of `jqarc l` on an archive of 100,000 directory entries with 3,999-byte
// names (which compress to a few hundred KB), with the default memory budget and with a budget
// of 64 MB, which refuses the catalogue before its names are allocated.
//
// usage: bench_catalogue [ENTRIES] [JQARC]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "writer/archive_writer.h"

namespace {

// Runs jqarc with the arguments, its output thrown away; the child's peak resident size in KB.
long peakKb(const std::vector<std::string>& args, int& status) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int raw = 0;
    struct rusage usage {};
    wait4(pid, &raw, 0, &usage);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string jqarc = argc > 2 ? argv[2] : JQARC_PATH;
    char dir[] = "/tmp/jqcatalogueXXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string archive = std::string(dir) + "/names.jq";

    {
        // In a scope of its own: the names it holds must be gone before jqarc is started, since
        // a child's peak resident size counts what it had before exec.
        jq::ArchiveWriter w;
        jq::BlockOptions directories;
        directories.type = jq::kBlockDirectory;
        directories.method = 0;
        w.beginBlock(directories);
        for (int i = 0; i < entries; ++i) {
            jq::FileEntry e;
            e.name = std::to_string(i);
            e.name.resize(3999, 'n');
            w.addDirectory(e);
        }
        if (w.write(archive) != jq::kOk) {
            std::fprintf(stderr, "cannot write the archive: %s\n", w.errorText().c_str());
            return 1;
        }
    }
    malloc_trim(0);
    FILE* f = std::fopen(archive.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);

    std::printf("archive: %d directory entries of 3,999-byte names, %ld bytes\n", entries, size);
    std::printf("%-28s %8s %12s\n", "command", "status", "peak RSS MB");
    const std::vector<std::vector<std::string>> runs = {{jqarc, "l", archive},
                                                        {jqarc, "l", archive, "--memory", "64"}};
    for (const auto& run : runs) {
        int status = 0;
        const long kb = peakKb(run, status);
        std::string shown = "jqarc l";
        for (size_t i = 3; i < run.size(); ++i) shown += " " + run[i];
        std::printf("%-28s %8d %12.1f\n", shown.c_str(), status, kb / 1024.0);
    }
    std::remove(archive.c_str());
    rmdir(dir);
    return 0;
}
