// Fuzz target: arbitrary bytes as a whole archive. It is opened, listed, tested and extracted
// into a scratch folder, the way jqarc does it; every step must end with a result or an error,
// never a crash, a hang or an unbounded allocation, and nothing may appear outside the scratch
// folder (a trap fires if anything does).
//
// The first byte gives the number of volumes (1 to 4): the rest is cut into that many files of a
// volume set, the last carrying the set's name. Entries of more than 1 MB are left out of the
// test and the extraction, which would otherwise spend the campaign producing bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "archive/archive_reader.h"
#include "extract/extractor.h"
#include "platform/ui.h"
#include "standalone_driver.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
    fs::path root, folder;
    Scratch() {
        char tmpl[] = "/tmp/jqfuzzXXXXXX";
        root = mkdtemp(tmpl);
        folder = root / "scratch";
        fs::create_directory(folder);
    }
    ~Scratch() { fs::remove_all(root); }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

void runOnce(bool testOnly) {
    Scratch& s = scratch();
    jq::ExtractOptions options;
    options.destination = jq::fromHostPath((s.folder / "out").string());
    options.overwriteAll = true;
    options.testOnly = testOnly;
    options.memoryBudget = uint64_t{256} << 20;
    options.password = "password";
    jq::MessageCatalogue messages;
    jq::ArchiveReader reader(options, messages);
    if (reader.openArchive((s.folder / "set").string()) < 0) return;
    // The listing: every name shown as jqarc shows it.
    for (auto& f : reader.catalogue()) {
        if (jq::printableText(f.name).size() < f.name.size()) __builtin_trap();
        if (f.size > (1u << 20)) f.flags &= static_cast<uint8_t>(~jq::kEntrySelected);
    }
    jq::ProgressSink progress;
    jq::extractAll(reader, progress);
    reader.closeArchive();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& s = scratch();
    const int volumes = size > 0 ? 1 + data[0] % 4 : 1;
    const uint8_t* rest = data + (size > 0);
    const size_t restSize = size - (size > 0);
    const std::string base = (s.folder / "set").string();
    for (int v = 0; v < volumes; ++v) {
        const size_t from = restSize * static_cast<size_t>(v) / static_cast<size_t>(volumes);
        const size_t to = restSize * static_cast<size_t>(v + 1) / static_cast<size_t>(volumes);
        std::ofstream(jq::volumeFileName(base, v, volumes - 1), std::ios::binary)
            .write(reinterpret_cast<const char*>(rest + from),
                   static_cast<std::streamsize>(to - from));
    }
    runOnce(true);
    runOnce(false);
    // Nothing but the scratch folder below the root, and nothing else in the scratch folder
    // but the volumes and the extraction's own folder.
    for (const auto& e : fs::directory_iterator(s.root))
        if (e.path() != s.folder) __builtin_trap();
    for (const auto& e : fs::directory_iterator(s.folder)) {
        const std::string n = e.path().filename().string();
        if (n != "out" && n.rfind("set", 0) != 0) __builtin_trap();
    }
    fs::remove_all(s.folder);
    fs::create_directory(s.folder);
    return 0;
}

#ifdef JQ_STANDALONE_FUZZ
int main(int argc, char** argv) {
    return jq::runStandaloneFuzz(argc, argv, 40, true);
}
#endif
