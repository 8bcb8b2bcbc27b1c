// Prints the size of each self-extractor stub (bytes and KiB); a missing file is reported as such.
// Run: build/release/bench/stub_size/bench_stub_size [FILE...]
#include <sys/stat.h>

#include <cstdio>

namespace {
const char* const kStubs[] = {JQ_STUBS};
}

int main(int argc, char** argv) {
    const char* const* files = argc > 1 ? argv + 1 : kStubs;
    const int count = argc > 1 ? argc - 1 : static_cast<int>(sizeof kStubs / sizeof kStubs[0]);
    for (int i = 0; i < count; ++i) {
        const char* f = files[i];
        struct stat st;
        if (stat(f, &st) != 0)
            std::printf("%-60s missing\n", f);
        else
            std::printf("%-60s %8lld bytes  %6.1f KiB\n", f, static_cast<long long>(st.st_size),
                        st.st_size / 1024.0);
    }
    return 0;
}
