#include "crypto/stream_cipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_stream.h"
#include "archive/square_decipher.h"

namespace jq {
namespace {

using Bytes = std::vector<uint8_t>;

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/jqcipherXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

void writeFile(const std::string& path, const uint8_t* data, size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data, 1, n, f), n);
    std::fclose(f);
}

// Reads count bytes of an enciphered stretch the way the section readers bracket it.
Bytes readStretch(ArchiveStream& s, size_t count) {
    s.alignToWord();
    s.setDecrypting(true);
    Bytes out;
    for (size_t i = 0; i < count; ++i) out.push_back(s.getByte());
    s.alignToWord();
    s.setDecrypting(false);
    return out;
}

// The bytes of a block come out in the order 3 2 1 0 7 6 5 4 ... of the deciphered block.
TEST(StretchCipher, ByteOrderOfADecipheredBlock) {
    const uint8_t key[16] = {0x80};
    uint8_t raw[16];
    for (int i = 0; i < 16; ++i) raw[i] = static_cast<uint8_t>(0xA0 + i);
    encryptBlock(raw, makeEncryptionSchedule(key));
    TempDir dir;
    writeFile(dir.path + "/a.bin", raw, 16);
    MessageCatalogue messages;
    ArchiveStream s(messages);
    ASSERT_EQ(s.openStream(dir.path + "/a.bin"), kOk);
    s.setDecipher(std::make_unique<SquareDecipher>(key));
    ASSERT_EQ(s.seek(0, 0), kOk);
    const Bytes got = readStretch(s, 16);
    const int order[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], 0xA0 + order[i]) << i;
    EXPECT_EQ(s.lastError(), kOk);
}

// What the writer enciphers, the stream deciphers: a stretch whose data ends one byte into its
// second block takes both blocks whole, the next stretch starts with a fresh block, and a block
// that straddles two volumes is joined from both; plain bytes follow the last block.
TEST(StretchCipher, WriterStretchesReadBackAcrossAVolumeEnd) {
    const uint8_t key[16] = {1, 2, 3};
    Bytes a(17), b(21);
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xF0 - i);

    VectorSink sink;
    EncipheringSink enc(key, sink);
    for (uint8_t x : a) enc.putByte(x);
    enc.endStretch();
    ASSERT_EQ(sink.bytes.size(), 32u);
    for (uint8_t x : b) enc.putByte(x);
    enc.endStretch();
    ASSERT_EQ(sink.bytes.size(), 64u);
    for (uint8_t x : {'P', 'L', 'A', 'I'}) sink.bytes.push_back(x);

    // Volume 0 ends 9 bytes into the third block (the first of stretch b).
    TempDir dir;
    const std::string base = dir.path + "/set.exe";
    writeFile(dir.path + "/set.k00", sink.bytes.data(), 41);
    writeFile(base, sink.bytes.data() + 41, sink.bytes.size() - 41);

    MessageCatalogue messages;
    ArchiveStream s(messages);
    ASSERT_EQ(s.openStream(base), kOk);
    s.setLastVolume(1);
    s.setDecipher(std::make_unique<SquareDecipher>(key));
    ASSERT_EQ(s.seek(0, 0), kOk);
    EXPECT_EQ(readStretch(s, a.size()), a);
    EXPECT_EQ(readStretch(s, b.size()), b);
    EXPECT_EQ(s.currentVolume(), 1);
    for (uint8_t x : {'P', 'L', 'A', 'I'}) EXPECT_EQ(s.getByte(), x);
    EXPECT_EQ(s.lastError(), kOk);
}

}  // namespace
}  // namespace jq
