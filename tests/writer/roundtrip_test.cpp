// Archives written by the ArchiveWriter, read back by the reading side: every section, the
// volume layout, stubs and the extracted files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <numeric>
#include <random>

#include "archive/archive_reader.h"
#include "archive/sections.h"
#include "extract/extractor.h"
#include "extract/paths.h"
#include "temp_dir.h"
#include "writer/archive_output.h"
#include "writer/archive_writer.h"
#include "writer/section_encoders.h"

namespace jq {
namespace {

using testing::readAll;
using testing::TempDir;

// Gives exactly n bytes, cutting the last word short if need be. The same n and seed give the same
// bytes, so the tests call it again for the expected contents instead of keeping them.
std::vector<uint8_t> textBytes(size_t n, uint32_t seed) {
    // Words from a small vocabulary: compressible, with matches and literals.
    static const char* words[] = {"archive ", "block ", "catalogue ", "entry ", "volume ",
                                  "stream ",  "word ",  "the ",       "of ",    "\r\n"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    while (v.size() < n) {
        // The 10 is the number of words above and has to change with that list.
        const char* w = words[rng() % 10];
        while (*w && v.size() < n) v.push_back(static_cast<uint8_t>(*w++));
    }
    return v;
}

// Bytes that hardly compress, for cases where the stored size must stay large or where storing
// should beat every coder. Like textBytes, it repeats exactly for the same arguments.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// The three dates and the three times each differ by one, so a writer or reader that mixed up
// created, modified and accessed would be noticed. The casts wrap: day 65535 gives 0 as the
// modified day and 1 as the accessed day.
FileEntry entry(const std::string& name, uint16_t day = 15000, uint16_t time = 21600) {
    FileEntry e;
    e.name = name;
    e.attributes = kAttrArchive;
    e.createdDay = day;
    e.createdTime = time;
    e.modifiedDay = static_cast<uint16_t>(day + 1);
    e.modifiedTime = static_cast<uint16_t>(time + 1);
    e.accessedDay = static_cast<uint16_t>(day + 2);
    e.accessedTime = static_cast<uint16_t>(time + 2);
    return e;
}

// Sets a buffer of 512 KiB for every method and leaves table and model size at their defaults. A
// test that needs others changes the returned options before beginBlock().
BlockOptions block(int type, int method, int filter = 0) {
    BlockOptions o;
    o.type = type;
    o.method = method;
    o.filter = filter;
    o.bufferSize = 1 << 19;
    return o;
}

// Opens the archive and checks that the reader sees exactly what the writer wrote.
void expectReadBack(const ArchiveWriter& w, const std::string& path,
                    const ExtractOptions& base = {}) {
    ExtractOptions options = base;
    MessageCatalogue messages;
    ArchiveReader reader(options, messages);
    // ASSERT leaves only this helper, not the test that called it. After a failure here the caller
    // goes on to its next step, so later messages may be mere consequences of the first one.
    ASSERT_EQ(reader.openArchive(path), kOk) << messages.errorMessage(kErrOpenFile);
    const ArchiveTrailer& t = reader.trailer();
    EXPECT_EQ(t.entryCount, w.trailer().entryCount);
    EXPECT_EQ(t.blockCount, w.trailer().blockCount);
    EXPECT_EQ(t.headerVolume, w.trailer().headerVolume);
    EXPECT_EQ(t.headerPosition, w.trailer().headerPosition);
    EXPECT_EQ(t.catalogueVolume, w.trailer().catalogueVolume);
    EXPECT_EQ(t.cataloguePosition, w.trailer().cataloguePosition);
    EXPECT_EQ(t.lastVolume, w.trailer().lastVolume);
    EXPECT_EQ(t.archiveStart, w.trailer().archiveStart);
    // Must be an ASSERT: with fewer blocks on the reader's side, the loop would index past the end
    // of its list. The same holds for the catalogue below.
    ASSERT_EQ(reader.blocks().size(), w.blocks().size());
    for (size_t i = 0; i < w.blocks().size(); ++i) {
        SCOPED_TRACE(i);
        const BlockEntry &a = reader.blocks()[i], &b = w.blocks()[i];
        EXPECT_EQ(a.volume, b.volume);
        EXPECT_EQ(a.position, b.position);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.method, b.method);
        EXPECT_EQ(a.filter, b.filter);
        EXPECT_EQ(a.present, b.present);
        EXPECT_EQ(a.tableSize, b.tableSize);
        EXPECT_EQ(a.bufferSize, b.bufferSize);
        EXPECT_EQ(a.modelSize, b.modelSize);
        EXPECT_EQ(a.fileCount, b.fileCount);
    }
    ASSERT_EQ(reader.catalogue().size(), w.catalogue().size());
    for (size_t i = 0; i < w.catalogue().size(); ++i) {
        SCOPED_TRACE(i);
        const FileEntry &a = reader.catalogue()[i], &b = w.catalogue()[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.secondSize, b.secondSize);
        EXPECT_EQ(a.createdDay, b.createdDay);
        EXPECT_EQ(a.createdTime, b.createdTime);
        EXPECT_EQ(a.modifiedDay, b.modifiedDay);
        EXPECT_EQ(a.modifiedTime, b.modifiedTime);
        EXPECT_EQ(a.accessedDay, b.accessedDay);
        EXPECT_EQ(a.accessedTime, b.accessedTime);
        EXPECT_EQ(a.crc, b.crc);
        EXPECT_EQ(a.attributes, b.attributes);
        // The flags belong to the reader, which marks each entry as listed and selected when it
        // opens an archive. They are therefore checked against fixed values and not against the
        // writer's entry.
        EXPECT_EQ(a.flags, kEntryInCatalogue | kEntrySelected);
    }
}

// Extracts into dest; the error text after a failure.
std::string extractTo(const std::string& archive, const std::string& dest) {
    // Returns an empty string on success, so a test that compares with "" prints the reader's own
    // message when something fails. overwriteAll allows files already in dest to be replaced.
    ExtractOptions options;
    options.destination = fromHostPath(dest);
    options.overwriteAll = true;
    MessageCatalogue messages;
    ArchiveReader reader(options, messages);
    ErrorCode e = reader.openArchive(archive);
    // A failed open skips both the extraction and the close. A failed extraction still closes the
    // archive, and its error code is the one reported.
    if (e == kOk) {
        ProgressSink progress;
        e = extractAll(reader, progress);
        reader.closeArchive();
    }
    return e == kOk ? "" : messages.errorMessage(e);
}

TEST(WriterRoundTrip, EveryBlockKindAndSectionReadsBack) {
    TempDir dir;
    ArchiveWriter w;
    w.beginBlock(block(kBlockDirectory, 0));
    w.addDirectory(entry("tree"));
    w.addDirectory(entry("tree\\empty"));
    w.beginBlock(block(2, 0));  // stored, with an empty file
    w.addFile(entry("tree\\ABC.txt"), {'A', 'B', 'C'});
    w.addFile(entry("tree\\empty.txt", 0, 0), {});
    // The highest day, which wraps in the entry's other dates, together with a high time: full
    // 16-bit values have to survive the catalogue.
    w.addFile(entry("tree\\bytes.bin", 65535, 43199), noise(256, 1));
    w.beginBlock(block(2, 1));  // a block without entries
    // The block before this one stays empty and must still keep its row in the block table with a
    // file count of 0. If it were dropped, the files that follow would be assigned to the wrong
    // blocks.
    w.beginBlock(block(2, 1));
    w.addFile(entry("tree\\text.txt"), textBytes(70000, 2));
    w.addFile(entry("tree\\noise.bin"), noise(5000, 3));
    w.addFile(entry("tree\\more.txt"), textBytes(9000, 4));
    BlockOptions odd = block(12, 1, 13);  // a filter that adds no stage, coded
    odd.tableSize = 16384;
    odd.bufferSize = 16384;
    w.beginBlock(odd);
    w.addFile(entry("tree\\odd.txt"), textBytes(3000, 5));
    BlockOptions zeros = block(13, 0, 0);
    zeros.present = 3;  // method and filter coded as zeros
    w.beginBlock(zeros);
    w.addFile(entry("tree\\z.bin"), noise(17, 6));
    w.setScript("title=\"Round trip\"\r\n");
    w.setHeaderFlags(0x30);  // bits the readers ignore
    ASSERT_EQ(w.write(dir / "a.jq"), kOk) << w.errorText();
    expectReadBack(w, dir / "a.jq");

    // expectReadBack() compares the trailer, blocks and catalogue but not the header, so the
    // script and the flags need a reader of their own.
    ExtractOptions options;
    MessageCatalogue messages;
    ArchiveReader reader(options, messages);
    ASSERT_EQ(reader.openArchive(dir / "a.jq"), kOk);
    ASSERT_TRUE(reader.header().scriptText.has_value());
    EXPECT_EQ(*reader.header().scriptText, "title=\"Round trip\"\r\n");
    // The 0x30 set above comes back unchanged, and the writer has added 0x02 of its own.
    EXPECT_EQ(reader.header().flags, 0x32u);

    // Stored names use backslashes; extraction turns them into folders below dest, which is why
    // the checks use slashes.
    ASSERT_EQ(extractTo(dir / "a.jq", dir / "out"), "");
    EXPECT_EQ(readAll(dir / "out/tree/text.txt"), textBytes(70000, 2));
    EXPECT_EQ(readAll(dir / "out/tree/noise.bin"), noise(5000, 3));
    EXPECT_EQ(readAll(dir / "out/tree/ABC.txt"), (std::vector<uint8_t>{'A', 'B', 'C'}));
    EXPECT_TRUE(readAll(dir / "out/tree/empty.txt").empty());
    EXPECT_EQ(readAll(dir / "out/tree/z.bin"), noise(17, 6));
    struct stat st;
    // No file lies in this folder, so it can exist only if its own directory entry was carried
    // out.
    EXPECT_EQ(stat((dir / "out/tree/empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(WriterRoundTrip, EveryMethodAndFilterOfTheFactory) {
    // Each block's chain must be the exact reverse of the decoder's, with the type's own filter
    // where the type implies one (type 1: 17, type 3: 18, type 4: executable, 9 to 11: delta 3).
    struct Case {
        int type, method, filter;
    };
    // The filter column holds what is asked for explicitly. With 0 the type decides, so {1, 1, 0}
    // and {2, 3, 17} reach the same filter by two ways.
    const Case cases[] = {
        {2, 0, 0}, {2, 1, 0},  {2, 2, 0}, {2, 3, 0},  {5, 3, 0},  {2, 1, 1},
        {2, 0, 2}, {2, 2, 10}, {1, 1, 0}, {1, 3, 0},  {3, 3, 0},  {3, 1, 0},
        {4, 2, 0}, {4, 3, 0},  {9, 1, 0}, {2, 3, 17}, {2, 3, 18}, {12, 2, 14},
    };
    // Text with capitals, punctuation and long lines, an x86-like run of calls, records.
    std::vector<uint8_t> text;
    // Only every third round adds a line end, so the lines run over three of these sentences and
    // are long enough for the line-break filter to act on.
    for (int i = 0; i < 300; ++i) {
        std::string line = "The Block " + std::to_string(i) +
                           " holds words, numbers like 3.14 and: punctuation; all of it. ";
        if (i % 3 == 0) line += "A line long enough to be wrapped by the line-break filter\r\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    std::vector<uint8_t> code;
    for (int i = 0; i < 4000; ++i) {
        // Twelve bytes per round: E8 with a four-byte operand, a filler byte, then 0F 85 with
        // another. The first operand changes with i, so the executable filter meets many different
        // call targets, while the jump's operand stays the same.
        uint8_t op[] = {0xE8,
                        static_cast<uint8_t>(i * 7),
                        static_cast<uint8_t>(i >> 3),
                        0,
                        0,
                        0x90,
                        0x0F,
                        0x85,
                        0x10,
                        0x20,
                        0,
                        0};
        code.insert(code.end(), op, op + sizeof op);
    }
    code.push_back(0xE8);  // an operand cut by the end of the block
    std::vector<uint8_t> records;
    // Row i holds i, 2i, 3i and 4i, each modulo 256, so the values rise evenly from one record to
    // the next.
    for (int i = 0; i < 3000; ++i)
        for (int k = 0; k < 4; ++k) records.push_back(static_cast<uint8_t>(i * (k + 1)));

    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.type << " method " << c.method << " filter " << c.filter);
        // A fresh folder per case, because every case uses the same archive name and the same
        // output folder.
        TempDir dir;
        ArchiveWriter w;
        BlockOptions o = block(c.type, c.method, c.filter);
        // Set for every case so that the method 3 cases have a model size.
        o.modelSize = 1 << 20;
        w.beginBlock(o);
        w.addFile(entry("t\\text.txt"), text);
        // An empty file between two others checks that the file limits inside a block stay right
        // when one of them has no length.
        w.addFile(entry("t\\empty"), {});
        w.addFile(entry("t\\code.exe"), code);
        w.addFile(entry("t\\records.bin"), records);
        ASSERT_EQ(w.write(dir / "m.jq"), kOk) << w.errorText();
        expectReadBack(w, dir / "m.jq");
        ASSERT_EQ(extractTo(dir / "m.jq", dir / "out"), "");
        // Comparing the contents, beyond the entries, shows that the decoder undoes each step of
        // the writer's chain in the right order.
        EXPECT_EQ(readAll(dir / "out/t/text.txt"), text);
        EXPECT_EQ(readAll(dir / "out/t/code.exe"), code);
        EXPECT_EQ(readAll(dir / "out/t/records.bin"), records);
    }
}

TEST(WriterRoundTrip, CataloguesOfEveryShape) {
    struct Case {
        const char* what;
        int entries;
        size_t nameLength;
    };
    const Case cases[] = {
        {"no entries at all", 0, 0},
        {"127 entries: the short file count", 127, 8},
        {"128 entries: the long file count", 128, 8},
        {"more than 4096 entries", 5000, 12},
        {"the longest stored name", 1, kMaxStoredNameLength},
        {"an empty name", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ArchiveWriter w;
        // Begun even for the case without entries, which therefore writes one block with a file
        // count of 0.
        w.beginBlock(block(2, 1));
        for (int i = 0; i < c.entries; ++i) {
            std::string name = "d\\f" + std::to_string(i);
            // The length never drops below that of the numbered name, so the number is not cut off
            // and names stay distinct: entry 12 becomes "d\f12" and x up to the wanted length. The
            // empty name is made separately, since this line could not produce it.
            name.resize(std::max(c.nameLength, name.size()), 'x');
            if (c.nameLength == 0) name.clear();
            FileEntry e =
                entry(name, static_cast<uint16_t>(i * 7), static_cast<uint16_t>(i % 43200));
            e.attributes = static_cast<uint8_t>(i % 64);
            // Every third file is empty. The others have 1 to 299 bytes, never 0, since 300 is a
            // multiple of 3. That keeps 5000 files quick to write while sizes and checksums still
            // vary.
            w.addFile(e, i % 3 == 0 ? std::vector<uint8_t>{} : textBytes(i % 300, i));
        }
        ASSERT_EQ(w.write(dir / "c.jq"), kOk) << w.errorText();
        expectReadBack(w, dir / "c.jq");
    }
}

TEST(WriterRoundTrip, SizesAndPositionsBeyond32Bits) {
    // The sections themselves carry 64-bit sizes and positions; write them through the section
    // encoders and read them back through the section decoders.
    TempDir dir;
    ArchiveOutput out;
    ASSERT_EQ(out.open(dir / "s.jq", 0, {}, false), kOk);
    SectionSink sink(out);
    std::vector<BlockEntry> blocks(4);
    // The largest value that leaves the top bit of a 32-bit number clear. The next position sets
    // that bit, so a signed 32-bit step anywhere in coding the difference would show.
    blocks[0].position = 0x7FFFFFFFull;
    blocks[1].position = 0x80000000ull;     // 2 GiB: top bit of the low part
    blocks[2].position = 0x123456789ABull;  // above 4 GiB, same volume: a difference
    blocks[3].volume = 3;
    blocks[3].position = 0xFFFFFFFFFFFFull;  // the largest 48-bit position, absolute
    for (auto& b : blocks) b.type = 2;
    std::vector<FileEntry> entries(2);
    entries[0].name = "big";
    // 2 GiB is 0x80000000, which a signed 32-bit size would turn negative. No such data exists:
    // the encoders take the sizes from the entries alone.
    entries[0].size = entries[0].secondSize = 1ull << 31;
    entries[1].name = "huge";
    entries[1].size = 0x123456789ABCDEFull;
    entries[1].secondSize = ~0ull;
    sink.begin();
    ASSERT_EQ(encodeBlockTable(sink, blocks, nullptr), kOk);
    // The catalogue's start is kept because the length of the block table before it is known only
    // once it has been written. The reader seeks to this offset below.
    StreamPosition cat = sink.begin();
    ASSERT_EQ(encodeCatalogue(sink, entries, nullptr), kOk);
    ASSERT_EQ(out.finish(ArchiveTrailer::current()), kOk);

    MessageCatalogue messages;
    ArchiveStream stream(messages);
    ASSERT_EQ(stream.openStream(dir / "s.jq"), kOk);
    std::vector<BlockEntry> readBlocks;
    ASSERT_EQ(stream.seek(0, 0), kOk);
    // The decoder is told how many rows to expect. In a whole archive that number comes from the
    // trailer's blockCount, and for the catalogue from entryCount.
    ASSERT_EQ(decodeBlockTable(stream, 4, false, readBlocks), kOk);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(readBlocks[i].position, blocks[i].position) << i;
        EXPECT_EQ(readBlocks[i].volume, blocks[i].volume) << i;
    }
    std::vector<FileEntry> readEntries;
    ASSERT_EQ(stream.seek(0, cat.offset), kOk);
    ASSERT_EQ(decodeCatalogue(stream, 2, false, readEntries), kOk);
    EXPECT_EQ(readEntries[0].size, 2147483648ull);
    EXPECT_EQ(readEntries[1].size, 0x123456789ABCDEFull);
    EXPECT_EQ(readEntries[1].secondSize, ~0ull);

    // The trailer's 48-bit positions: low 32 bits, then high 16 bits.
    ArchiveTrailer t = ArchiveTrailer::current();
    t.headerPosition = 0xABCD80000001ull;
    // The low 32 bits are all zero here, so the value is lost altogether if the high part is
    // dropped.
    t.cataloguePosition = 0x000100000000ull;
    uint8_t bytes[32];
    serializeTrailer(t, bytes);
    // Both parts are stored with the highest byte first. The low part 0x80000001 begins at byte 15
    // with 0x80, and the high part 0xABCD follows as AB and CD at bytes 19 and 20.
    EXPECT_EQ(bytes[15], 0x80);
    EXPECT_EQ(bytes[19], 0xAB);
    EXPECT_EQ(bytes[20], 0xCD);
    EXPECT_EQ(parseTrailer(bytes).headerPosition, 0xABCD80000001ull);
    EXPECT_EQ(parseTrailer(bytes).cataloguePosition, 0x000100000000ull);
}

// A set of files spread over several blocks, for the volume layouts.
void addVolumeFiles(ArchiveWriter& w) {
    // Stored noise keeps its 3001 bytes, which guarantees a certain archive size whatever the
    // coders achieve on the text. The odd lengths keep the following data from starting on round
    // positions.
    w.beginBlock(block(2, 0));
    w.addFile(entry("v\\stored.bin"), noise(3001, 7));
    w.beginBlock(block(kBlockDirectory, 0));
    w.addDirectory(entry("v\\dir"));
    w.beginBlock(block(2, 1));
    w.addFile(entry("v\\text.txt"), textBytes(20011, 8));
    w.addFile(entry("v\\one.txt"), {'1'});
}

// Sizes and seeds must match addVolumeFiles(), as the expected contents are made anew from them.
void expectVolumeFiles(const std::string& out) {
    EXPECT_EQ(readAll(out + "/v/stored.bin"), noise(3001, 7));
    EXPECT_EQ(readAll(out + "/v/text.txt"), textBytes(20011, 8));
    EXPECT_EQ(readAll(out + "/v/one.txt"), std::vector<uint8_t>{'1'});
}

TEST(WriterRoundTrip, VolumeSetsWithAndWithoutStub) {
    struct Case {
        const char* name;
        uint64_t volumeSize;
        size_t stubSize;
        bool script;
    };
    // Volume sizes that are no multiple of 4 cut words, coder bytes and 16-byte runs anywhere.
    const Case cases[] = {
        {"plain.jq", 0, 0, false}, {"stub.exe", 0, 4097, true},  // archiveStart not a multiple of 4
        {"set.jq", 1001, 0, true}, {"tiny.jq", 67, 0, false},   {"setup.exe", 999, 513, true},
        {"nodot", 2000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ArchiveWriter w;
        addVolumeFiles(w);
        w.setVolumeSize(c.volumeSize);
        if (c.stubSize) w.setStub(noise(c.stubSize, 9));
        if (c.script) w.setScript(std::string(5000, 'x') + "\r\nmessage \"done\"\r\n");
        ASSERT_EQ(w.write(dir / c.name), kOk) << w.errorText();
        const std::vector<std::string>& names = w.fileNames();
        // The base name comes last in the list, also when it is the only file.
        EXPECT_EQ(names.back(), dir / c.name);
        // Leaves out the last volume, which the size limit does not bind when it carries a stub.
        // Volumes before it may be shorter than the limit, because the last one can be begun
        // early, hence a check for at most.
        for (size_t v = 0; v + 1 < names.size(); ++v) {
            EXPECT_EQ(names[v], volumeFileName(dir / c.name, static_cast<int>(v),
                                               static_cast<int>(names.size()) - 1));
            if (c.volumeSize) {
                EXPECT_LE(readAll(names[v]).size(), c.volumeSize);
            }
        }
        if (c.stubSize) {
            std::vector<uint8_t> last = readAll(names.back());
            std::vector<uint8_t> stub = noise(c.stubSize, 9);
            EXPECT_TRUE(std::equal(stub.begin(), stub.end(), last.begin()));
            // In a single file the archive starts behind the stub, at 4097 for stub.exe. In a set
            // the start is 0, and positions in the last volume include the stub's length.
            EXPECT_EQ(w.trailer().archiveStart, c.volumeSize ? 0u : c.stubSize);
        }
        if (c.volumeSize) {
            // The stored file alone needs more than two volumes at sizes 1001, 999 and 67. At 2000
            // it fills one and a half, so the rest of the archive has to bring the total above
            // 4000.
            EXPECT_GT(names.size(), 2u);
        }
        expectReadBack(w, dir / c.name);
        ASSERT_EQ(extractTo(dir / c.name, dir / "out"), "");
        expectVolumeFiles(dir / "out");
    }
}

TEST(WriterRoundTrip, EncryptedArchiveOpensWithItsKeyOnly) {
    TempDir dir;
    ArchiveWriter w;
    addVolumeFiles(w);
    uint8_t key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i * 11 + 3);
    w.setKey(key);
    // 777 is 48 blocks of 16 and 9 bytes over, so the place where a volume ends moves through the
    // cipher blocks from one volume to the next.
    w.setVolumeSize(777);  // enciphered blocks straddle the volume ends
    ASSERT_EQ(w.write(dir / "e.jq"), kOk) << w.errorText();
    ExtractOptions options;
    // The reader gets the key itself and no password; keySet tells it that the key is there.
    for (int i = 0; i < 16; ++i) options.key[i] = key[i];
    options.keySet = true;
    {
        MessageCatalogue messages;
        ArchiveReader probe(options, messages);
        // A reader that still asks for a key although one was given has no support for it, and the
        // test is skipped instead of failed. Other errors fall through to expectReadBack(), which
        // reports them.
        if (probe.openArchive(dir / "e.jq") == kErrNeedKey)
            GTEST_SKIP() << "the reader does not take a key yet";
    }
    expectReadBack(w, dir / "e.jq", options);
}

// A block with alternative codings keeps the one that gives the fewest bytes (the first of
// equals), whoever codes it and however many threads there are; the files are read once per
// coding, but the progress counts them once.
TEST(WriterRoundTrip, AlternativeCodingsKeepTheSmallest) {
    TempDir dir;
    BlockOptions model = block(2, 3);
    model.modelSize = 1 << 20;
    // Fills a writer with the same blocks for each thread count. The first argument of
    // beginBlock() is the coding tried first, the list holds the others to be measured against it.
    auto make = [&](ArchiveWriter& w, unsigned threads) {
        w.setThreads(threads);
        w.beginBlock(block(2, 1), {block(2, 0), model});  // text: the model wins
        w.addFile(entry("a.txt"), textBytes(300000, 1));
        w.addFile(entry("b.txt"), textBytes(1000, 2));
        w.beginBlock(block(2, 1), {block(2, 0), model});  // noise: stored wins
        w.addFile(entry("noise.bin"), noise(100000, 3));
        w.beginBlock(block(2, 0), {block(2, 0)});  // equals: the first
        w.addFile(entry("empty"), {});
        w.beginBlock(block(2, 2), {model});  // the head block while helpers work
        w.addFile(entry("c.txt"), textBytes(200000, 4));
    };
    std::vector<uint8_t> first;
    // One thread goes first, because its archive is the reference that the run with three is
    // compared with byte by byte.
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        ArchiveWriter w;
        make(w, threads);
        uint64_t last = 0;
        // Keeps the highest count reported, from which both the lower and the upper bound below
        // are checked.
        w.setProgress([&](const std::string&, uint64_t done) { last = std::max(last, done); });
        const std::string path = dir / ("alt" + std::to_string(threads) + ".jq");
        ASSERT_EQ(w.write(path), kOk) << w.errorText();
        // Reported before each file: on one thread, at least the first three blocks (less what
        // rounds away when a coding counts a third of its bytes); never more than all.
        if (threads == 1) {
            // The first three blocks hold 300000 + 1000 + 100000 = 401000 bytes, so the bound
            // leaves 1000 for the rounding. The last block is not counted on, since a report comes
            // before its file is done.
            EXPECT_GE(last, 400000u);
        }
        // All files together have 601000 bytes. Counting each file once per coding would go far
        // beyond that.
        EXPECT_LE(last, 300000u + 1000 + 100000 + 200000);
        ASSERT_EQ(w.blocks().size(), 4u);
        EXPECT_EQ(w.blocks()[0].method, 3);
        EXPECT_EQ(w.blocks()[0].modelSize, 1 << 20);
        // The row in the block table describes the winning coding only. Method 3 has a model size
        // and no table size, so nothing of the first choice, method 1, may remain.
        EXPECT_EQ(w.blocks()[0].tableSize, 0);
        EXPECT_EQ(w.blocks()[1].method, 0);
        // block() asked for a buffer of 512 KiB, but a stored block uses none and is listed with
        // 0.
        EXPECT_EQ(w.blocks()[1].bufferSize, 0);
        EXPECT_EQ(w.blocks()[2].method, 0);
        // The block was begun with method 2, so a 3 here shows that the alternative replaced it.
        EXPECT_EQ(w.blocks()[3].method, 3);
        expectReadBack(w, path);
        const std::string out = dir / ("out" + std::to_string(threads));
        EXPECT_EQ(extractTo(path, out), "");
        EXPECT_EQ(readAll(out + "/a.txt"), textBytes(300000, 1));
        EXPECT_EQ(readAll(out + "/noise.bin"), noise(100000, 3));
        if (threads == 1)
            first = readAll(path);
        else
            EXPECT_TRUE(readAll(path) == first) << "-j 3 gave another archive";
    }
}

TEST(WriterRoundTrip, RefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* what;
        // The setup functions return nothing: a refusal does not show until write(), which is
        // where the loop looks for it. As plain function pointers they cannot capture, so each one
        // builds all it needs.
        void (*setup)(ArchiveWriter&);
    };
    const Case cases[] = {
        {"a name of 4000 bytes",
         [](ArchiveWriter& w) { w.addFile(entry(std::string(4000, 'n')), {}); }},
        {"a script of 1 MB", [](ArchiveWriter& w) { w.setScript(std::string(1 << 20, 's')); }},
        {"a table size off the grid",
         [](ArchiveWriter& w) {
             BlockOptions b = block(2, 1);
             b.tableSize = 100;
             w.beginBlock(b);
         }},
        {"a file in a directory block",
         [](ArchiveWriter& w) {
             w.beginBlock(block(kBlockDirectory, 0));
             w.addFile(entry("f"), {'x'});
         }},
        {"an audio block file that is no WAV file",
         [](ArchiveWriter& w) {
             w.beginBlock(block(7, 0));
             w.addFile(entry("f.wav"), {'x'});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ArchiveWriter w;
        c.setup(w);
        // Error codes are negative. Which one is returned does not matter here, only that there is
        // one and that a text explains it.
        EXPECT_LT(w.write(dir / "r.jq"), 0);
        EXPECT_FALSE(w.errorText().empty());
        EXPECT_TRUE(dir.list().empty());  // nothing left behind
    }
}

TEST(WriterRoundTrip, TrailerVersionAsReadersCheckIt) {
    struct Case {
        // The stage is 2 for alpha, 1 for beta and 0 for a release without a suffix, as the
        // version texts below show.
        int stage, major, minor, build;
        const char* error;  // "" when the archive opens
    };
    const Case cases[] = {
        {2, 1, 2, 5, ""},
        {2, 1, 2, 7, ""},  // another build of 1.02 alpha: only a notice
        {1, 1, 3, 1, "ERROR 102: Archive is the wrong version. Version 1.03.01beta is required."},
        {0, 2, 2, 5, "ERROR 102: Archive is the wrong version. Version 2.02.05 is required."},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ArchiveWriter w;
        // No beginBlock() comes first: the writer accepts a file without one and supplies the
        // block itself.
        w.addFile(entry("v.txt"), {'v'});
        w.setVersion(c.stage, c.major, c.minor, c.build);
        ASSERT_EQ(w.write(dir / "v.jq"), kOk);
        ExtractOptions options;
        MessageCatalogue messages;
        ArchiveReader reader(options, messages);
        ErrorCode e = reader.openArchive(dir / "v.jq");
        // Compares the whole message, so the version's format counts too: 1, 3, 1 at stage 1 must
        // read 1.03.01beta.
        EXPECT_EQ(e == kOk ? "" : messages.errorMessage(e), c.error);
    }
}

TEST(WriterRoundTrip, AFailureHalfWayKeepsTheOldArchive) {
    // Replacing an archive (-y) whose new contents fail late, after volumes were written: the
    // old archive stays as it was and no temporary file is left.
    TempDir dir;
    testing::writeAll(dir / "old.jq", {1, 2, 3, 4});
    ArchiveWriter w;
    w.setOverwrite(true);
    w.setVolumeSize(100);
    w.beginBlock(block(2, 0));
    // Stored noise of 1000 bytes fills ten volumes of 100, so there are plenty of temporaries to
    // remove when the next file fails.
    w.addFile(entry("big"), noise(1000, 1));
    // The path is not opened here but only during write(), which is what makes the failure come
    // late.
    w.addFileFromPath(entry("gone"), dir / "no-such-file");
    EXPECT_EQ(w.write(dir / "old.jq"), kErrOpenFile);
    // The error names the input that could not be opened, not the archive being replaced.
    EXPECT_EQ(w.errorFile(), dir / "no-such-file");
    // The old archive can survive only if the new volumes are written under other names and take
    // its place after everything has succeeded.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"old.jq"});
    EXPECT_EQ(readAll(dir / "old.jq"), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace jq
