// Self-extractors made from existing archives: the stub in front, the archive readable behind it.
#include "writer/self_extractor.h"

#include <gtest/gtest.h>

#include <random>

#include "archive/archive_reader.h"
#include "archive/block_extents.h"
#include "extract/extractor.h"
#include "extract/paths.h"
#include "signed_program.h"
#include "temp_dir.h"
#include "writer/archive_writer.h"

namespace jq {
namespace {

using testing::readAll;
using testing::TempDir;

// Gives the same bytes for the same size, seed and flag, so the tests build expected contents
// again instead of keeping them. With text set it draws from ten characters, which repeat enough
// to compress; otherwise each byte is the low eight bits of the generator.
std::vector<uint8_t> bytesOf(size_t n, uint32_t seed, bool text) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(text ? "abcde fgh\n"[rng() % 10] : rng());
    return v;
}

// An archive of three blocks (stored, directory, LZ) written with the given layout.
void writeArchive(ArchiveWriter& w, const std::string& path, uint64_t volumeSize,
                  std::vector<uint8_t> stub) {
    // The 2500 random bytes go into a block with method 0, so with a volume size of 1000 or less
    // they cannot fit in one volume.
    BlockOptions stored;
    stored.method = 0;
    w.beginBlock(stored);
    FileEntry a;
    a.name = "s\\a.bin";
    w.addFile(a, bytesOf(2500, 1, false));
    BlockOptions dirs;
    dirs.type = kBlockDirectory;
    dirs.method = 0;
    w.beginBlock(dirs);
    FileEntry d;
    d.name = "s\\dir";
    w.addDirectory(d);
    w.beginBlock(BlockOptions());
    FileEntry b;
    b.name = "s\\b.txt";
    w.addFile(b, bytesOf(9000, 2, true));
    w.setScript("title=\"old\"");
    w.setVolumeSize(volumeSize);
    if (!stub.empty()) w.setStub(std::move(stub));
    // ASSERT_EQ returns from this function only, which is why it must be void. The caller runs on
    // after a failure, with the writer it passed in.
    ASSERT_EQ(w.write(path), kOk) << w.errorText();
}

// A stubSize of 0 gives an empty vector, and writeArchive then never calls setStub. The constant
// filler differs from the random stub the test puts in its place.
void writeSource(const std::string& path, uint64_t volumeSize, size_t stubSize) {
    ArchiveWriter w;
    writeArchive(w, path, volumeSize, std::vector<uint8_t>(stubSize, 0x5A));
}

TEST(SelfExtractor, FromSingleArchivesAndSets) {
    struct Case {
        const char* what;
        uint64_t volumeSize;
        size_t oldStub;
        bool newScript;
    };
    // Volume size 0 is used for the single archives. In the last case the old stub of 4099 bytes
    // is larger than the volume size of 700.
    const Case cases[] = {
        {"a bare archive", 0, 0, false},
        {"another self-extractor, whose stub is replaced", 0, 333, false},
        {"a bare archive with a new script", 0, 0, true},
        {"a set whose sections run into the last volume", 1000, 0, false},
        {"a set cut into small volumes, with a new script", 301, 0, true},
        {"a self-extracting set", 700, 4099, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeSource(dir / "src.jq", c.volumeSize, c.oldStub);
        SfxOptions o;
        o.stub = bytesOf(5003, 3, false);
        // Without a new script o.script stays unset, and the script check further down expects the
        // old title to be carried over.
        if (c.newScript) o.script = "title=\"new\"\r\n";
        SfxResult r;
        ASSERT_EQ(makeSelfExtractor(dir / "src.jq", dir / "out.exe", o, r), kOk) << r.why;
        // Guards the back() call below, which is undefined on an empty list.
        ASSERT_FALSE(r.files.empty());
        EXPECT_EQ(r.files.back(), dir / "out.exe");
        std::vector<uint8_t> last = readAll(dir / "out.exe");
        // std::equal reads as many bytes from last as the stub has, so a shorter file must stop
        // the test here.
        ASSERT_GE(last.size(), o.stub.size());
        EXPECT_TRUE(std::equal(o.stub.begin(), o.stub.end(), last.begin()));

        ExtractOptions options;
        options.destination = fromHostPath(dir / "x");
        MessageCatalogue messages;
        ArchiveReader reader(options, messages);
        ASSERT_EQ(reader.openArchive(dir / "out.exe"), kOk);
        // With one output file the archive begins right behind the stub, at 5003. For a set 0 is
        // expected, although out.exe starts with the stub there too.
        EXPECT_EQ(reader.trailer().archiveStart, r.files.size() == 1 ? o.stub.size() : 0u);
        ASSERT_TRUE(reader.header().scriptText.has_value());
        EXPECT_EQ(*reader.header().scriptText, c.newScript ? "title=\"new\"\r\n" : "title=\"old\"");
        ProgressSink progress;
        ASSERT_EQ(extractAll(reader, progress), kOk);
        EXPECT_EQ(readAll(dir / "x/s/a.bin"), bytesOf(2500, 1, false));
        EXPECT_EQ(readAll(dir / "x/s/b.txt"), bytesOf(9000, 2, true));
    }
}

// Opens the archive that ends in path and extracts it below dir/x; the packed sizes of its
// blocks come back in sizes.
void expectExtracts(const TempDir& dir, const std::string& path,
                    std::vector<std::optional<uint64_t>>* sizes = nullptr) {
    ExtractOptions options;
    options.destination = fromHostPath(dir / "x");
    // The signing test extracts up to three times into the same x folder, so files from an earlier
    // pass must be replaced.
    options.overwriteAll = true;
    MessageCatalogue messages;
    ArchiveReader reader(options, messages);
    ASSERT_EQ(reader.openArchive(path), kOk) << reader.stream().signature().problem;
    // contentEnd is passed along so that the length of a signed last file can be counted without
    // its certificate table.
    if (sizes)
        *sizes = packedSizes(
            reader.blocks(), reader.trailer(),
            volumeFileLengths(path, reader.trailer(), reader.stream().signature().contentEnd));
    ProgressSink progress;
    ASSERT_EQ(extractAll(reader, progress), kOk);
    EXPECT_EQ(readAll(dir / "x/s/a.bin"), bytesOf(2500, 1, false));
    EXPECT_EQ(readAll(dir / "x/s/b.txt"), bytesOf(9000, 2, true));
}

// A signing tool's work on a file: the certificate table behind everything, the security
// directory pointing at it.
void sign(const std::string& path) {
    std::vector<uint8_t> file = readAll(path);
    testing::signProgram(file);
    testing::writeAll(path, file);
}

TEST(SelfExtractor, SignedSelfExtractorsAndSets) {
    struct Case {
        const char* what;
        uint64_t volumeSize;
    };
    for (const Case& c : {Case{"one file", 0}, Case{"a set whose last volume is signed", 700}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ArchiveWriter w;
        // The stub has to be a real program here, because signing records the table's place in the
        // program's own headers.
        writeArchive(w, dir / "setup.exe", c.volumeSize, testing::peProgram());
        std::vector<std::optional<uint64_t>> unsignedSizes, signedSizes;
        // Measured before sign(), which rewrites setup.exe in place; afterwards the unsigned sizes
        // could no longer be read.
        expectExtracts(dir, dir / "setup.exe", &unsignedSizes);
        sign(dir / "setup.exe");
        // Every block keeps its packed size: none runs on into the certificate table.
        expectExtracts(dir, dir / "setup.exe", &signedSizes);
        // Compares the number of blocks as well as each size, and a size that is absent must be
        // absent both times.
        EXPECT_EQ(signedSizes, unsignedSizes);

        // A new self-extractor made of the signed one carries the archive, not the table.
        SfxOptions o;
        o.stub = bytesOf(5003, 3, false);
        SfxResult r;
        ASSERT_EQ(makeSelfExtractor(dir / "setup.exe", dir / "new.exe", o, r), kOk) << r.why;
        expectExtracts(dir, dir / "new.exe");
    }
}

TEST(SelfExtractor, RefusesNonArchivesAndExistingOutput) {
    TempDir dir;
    testing::writeAll(dir / "plain.txt", std::vector<uint8_t>(100, 'x'));
    SfxOptions o;
    o.stub = {1, 2, 3};
    SfxResult r;
    EXPECT_EQ(makeSelfExtractor(dir / "plain.txt", dir / "o.exe", o, r), kErrNotArchive);
    EXPECT_EQ(r.why, "ERROR 101: Archive is not an JQ format archive.");
    writeSource(dir / "a.jq", 0, 0);
    testing::writeAll(dir / "o.exe", {7});
    // Any negative code passes; the check that matters is the next one, that the single byte 7 is
    // still there.
    EXPECT_LT(makeSelfExtractor(dir / "a.jq", dir / "o.exe", o, r), 0);
    EXPECT_EQ(readAll(dir / "o.exe"), std::vector<uint8_t>{7});
    // Only this flag changes between the two calls, so it alone turns the refusal into kOk.
    o.overwrite = true;
    EXPECT_EQ(makeSelfExtractor(dir / "a.jq", dir / "o.exe", o, r), kOk);
    // The exact listing also shows that neither the refused calls nor the successful one left an
    // extra file behind.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.jq", "o.exe", "plain.txt"}));
}

}  // namespace
}  // namespace jq
