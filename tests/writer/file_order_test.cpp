// The order of files inside a solid block: a pure function of names, sizes and sampled
// contents, given here as in-memory files.
#include "writer/file_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace jq {
namespace {

std::vector<uint8_t> noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// The content of seed with every 64th byte changed: another file, much like it.
std::vector<uint8_t> edited(size_t n, uint32_t seed) {
    std::vector<uint8_t> v = noise(n, seed);
    for (size_t i = 0; i < n; i += 64) v[i] ^= 0x5A;
    return v;
}

struct Sample {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<std::string> ordered(const std::vector<Sample>& samples, unsigned steps) {
    std::vector<OrderedFile> files;
    std::vector<FileSignature> signatures;
    for (const Sample& s : samples) {
        files.push_back({"", s.name, s.bytes.size()});
        signatures.push_back(signatureOf(s.bytes.data(), s.bytes.size(), s.bytes.size()));
    }
    std::vector<std::string> names;
    for (size_t i : orderByLikeness(files, signatures, steps)) names.push_back(files[i].storedName);
    return names;
}

TEST(FileOrder, OrdersByStep) {
    const size_t n = 8192;
    struct Case {
        const char* what;
        std::vector<Sample> files;  // as collected (by name)
        unsigned steps;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no step: as given",
         {{"b", noise(n, 1)}, {"a", noise(n, 1)}, {"c", noise(n, 2)}},
         0,
         {"b", "a", "c"}},
        {"identical files follow the first of them",
         {{"a.dll", noise(n, 1)}, {"b.dll", noise(n, 2)}, {"c.dll", noise(n, 1)}},
         kOrderIdentical,
         {"a.dll", "c.dll", "b.dll"}},
        {"same size, other content: not identical",
         {{"a", noise(n, 1)}, {"b", noise(n, 2)}, {"c", noise(n, 3)}},
         kOrderIdentical,
         {"a", "b", "c"}},
        {"by extension, then name",
         {{"doc\\readme.txt", noise(100, 1)},
          {"lib\\z.dll", noise(100, 2)},
          {"doc\\B.TXT", noise(5000, 3)},
          {"app\\readme.txt", noise(100, 4)},
          {"app\\b.txt", noise(100, 5)},
          {"lib\\a.DLL", noise(100, 6)}},
         kOrderNames,
         {"lib\\a.DLL", "lib\\z.dll", "app\\b.txt", "app\\readme.txt", "doc\\B.TXT",
          "doc\\readme.txt"}},
        {"a file much like another follows it, the rest by name",
         {{"a.bin", noise(n, 1)},
          {"b.bin", noise(n, 2)},
          {"c.bin", noise(n, 3)},
          {"d.bin", edited(n, 1)},
          {"e.bin", edited(n, 2)}},
         kOrderChain,
         {"a.bin", "d.bin", "b.bin", "e.bin", "c.bin"}},
        {"every step: copies right after the first, likes chained",
         {{"x\\one.so", noise(n, 7)},
          {"x\\two.so", noise(n, 8)},
          {"y\\one.so", noise(n, 7)},
          {"y\\zzz.so", edited(n, 7)},
          {"empty", {}},
          {"empty2", {}}},
         kOrderAll,
         {"empty", "empty2", "x\\one.so", "y\\one.so", "y\\zzz.so", "x\\two.so"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ordered(c.files, c.steps), c.expected) << c.what;
        // The same files given in another order come out in the same order (no step depends
        // on the order of collection once the names take part).
        if (c.steps & kOrderNames) {
            std::vector<Sample> reversed(c.files.rbegin(), c.files.rend());
            EXPECT_EQ(ordered(reversed, c.steps), c.expected) << c.what << ", reversed";
        }
    }
}

TEST(FileOrder, SignatureIsFixedByContent) {
    // The same bytes give the same signature however often they are signed (no seed from
    // addresses or time); the sketch holds distinct values, ascending.
    const std::vector<uint8_t> bytes = noise(100000, 5);
    const FileSignature a = signatureOf(bytes.data(), bytes.size(), bytes.size());
    const std::vector<uint8_t> copy = bytes;
    const FileSignature b = signatureOf(copy.data(), copy.size(), copy.size());
    EXPECT_EQ(a.contentHash, b.contentHash);
    EXPECT_EQ(a.sketch, b.sketch);
    ASSERT_EQ(a.sketch.size(), kSketchSize);
    EXPECT_TRUE(std::adjacent_find(a.sketch.begin(), a.sketch.end(),
                                   std::greater_equal<uint64_t>()) == a.sketch.end());
    // A run of one byte has a single shingle.
    const std::vector<uint8_t> zeros(5000, 0);
    EXPECT_EQ(signatureOf(zeros.data(), zeros.size(), zeros.size()).sketch.size(), 1u);
}

TEST(FileOrder, ReadsLargeFilesInSamples) {
    // A file beyond the whole-file sample is read in pieces; two such files that differ only
    // between the pieces are taken as alike, and an unreadable file is never a copy.
    testing::TempDir dir;
    const size_t n = kSampleWhole * 3;
    std::vector<uint8_t> bytes = noise(n, 9);
    testing::writeAll(dir / "a", bytes);
    bytes[(size_t{256} << 10) + 4096 + 100] ^= 1;
    testing::writeAll(dir / "b", bytes);
    bytes[n - 1] ^= 1;
    testing::writeAll(dir / "c", bytes);
    const FileSignature a = readSignature(dir / "a", n);
    EXPECT_TRUE(a.sampled);
    EXPECT_EQ(a.contentHash, readSignature(dir / "b", n).contentHash);
    EXPECT_NE(a.contentHash, readSignature(dir / "c", n).contentHash);
    EXPECT_EQ(a.sketch.size(), kSketchSize);
    // Without the sketch (what telling copies apart needs): the same hash, no sketch.
    const FileSignature hashOnly = readSignature(dir / "a", n, /*withSketch=*/false);
    EXPECT_TRUE(hashOnly.sampled);
    EXPECT_EQ(hashOnly.contentHash, a.contentHash);
    EXPECT_TRUE(hashOnly.sketch.empty());
    const std::vector<OrderedFile> files = {
        {dir / "a", "a", n}, {dir / "gone", "b", n}, {dir / "gone2", "c", n}, {dir / "b", "d", n}};
    const std::vector<size_t> order = orderByLikeness(files);
    EXPECT_EQ(order, (std::vector<size_t>{0, 3, 1, 2}));
}

}  // namespace
}  // namespace jq
