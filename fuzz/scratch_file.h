// The scratch file of a fuzz target that reads its input from a file: made once, removed when the
// process ends.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace jq {

inline const std::string& scratchFile() {
    struct ScratchFile {
        std::string path;
        ScratchFile() {
            char tmpl[] = "/tmp/jqfuzzfileXXXXXX";
            const int fd = mkstemp(tmpl);
            if (fd >= 0) close(fd);
            path = tmpl;
        }
        ~ScratchFile() { std::remove(path.c_str()); }
    };
    static const ScratchFile file;
    return file.path;
}

}  // namespace jq
