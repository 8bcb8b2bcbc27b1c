// Writes a bare archive whose entries carry the stored names given, as jqarc never stores them
// (with a drive, a leading "\"), for the console self-extractor's cases.
//
//   stored_names ARCHIVE NAME=TEXT...
#include <cstdio>
#include <string>

#include "writer/archive_writer.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: stored_names ARCHIVE NAME=TEXT...\n");
        return 2;
    }
    jq::ArchiveWriter writer;
    writer.beginBlock(jq::BlockOptions());
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "stored_names: '%s' is not NAME=TEXT\n", argv[i]);
            return 2;
        }
        jq::FileEntry entry;
        entry.name = arg.substr(0, eq);
        entry.attributes = 32;
        writer.addFile(entry, std::vector<uint8_t>(arg.begin() + eq + 1, arg.end()));
    }
    return writer.write(argv[1]) == jq::kOk ? 0 : 1;
}
