/*
 * Checks the naming of volumes, the zero-padded numbers and the 32-byte trailer against fixed
 * expected values, with printf as the reference for the padding. The trailer is taken apart from
 * literal bytes and put together again, so that reader and writer are held to one layout. The
 * version checks then tell which parts of a version decide whether an archive can be read. The
 * tests share no state and can run in any order.
 */
#include "archive/format.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace jq {
namespace {

// The suffix stays three characters long across the change: 99 gives k99, and 100 drops the
// letter.
TEST(VolumeFileName, SuffixesRunFromK00ThroughK99ThenThreeDigits) {
    struct Case {
        const char* base;
        int n, last;
        const char* expected;
    } cases[] = {
        {"D:\\dl\\setup.exe", 0, 3, "D:\\dl\\setup.k00"},
        {"D:\\dl\\setup.exe", 2, 3, "D:\\dl\\setup.k02"},
        {"D:\\dl\\setup.exe", 3, 3, "D:\\dl\\setup.exe"},  // the last volume keeps its name
        {"D:\\dl\\setup.exe", 99, 200, "D:\\dl\\setup.k99"},
        {"D:\\dl\\setup.exe", 100, 200, "D:\\dl\\setup.100"},
        {"D:\\dl\\setup.exe", 101, 200, "D:\\dl\\setup.101"},
        {"/tmp/plainvol", 0, 1, "/tmp/plainvol.k00"},  // no dot: appended
        {"/tmp/a.b/plainvol", 0, 1, "/tmp/a.k00"},     // the last dot of the whole path
        {"setup.tar.exe", 5, 6, "setup.tar.k05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(volumeFileName(c.base, c.n, c.last), c.expected) << c.base << " " << c.n;
}

// The self-extractor's own number formatting must give what printf's "%0*d" and "%0*x" give.
TEST(ZeroPadded, MatchesPrintf) {
    // The width is a minimum and the minus sign counts towards it: -1 at width 3 is "-01", while
    // 771 at width 2 stays "771".
    const long long values[] = {0, 1, 7, 9, 10, 99, 100, 255, 256, 771, 4095, 65535, -1, -42,
                                2147483647LL, -2147483648LL, 4294967295LL};
    for (long long v : values) {
        for (int width : {0, 1, 2, 3, 5}) {
            char expected[64];
            std::snprintf(expected, sizeof expected, "%0*lld", width, v);
            EXPECT_EQ(zeroPadded(v, width), expected) << v << " width " << width;
            // The hex form takes a 32-bit unsigned, so values that the cast would change, such as
            // -1, are left out.
            if (v >= 0 && v <= 4294967295LL) {
                std::snprintf(expected, sizeof expected, "%0*x", width, static_cast<unsigned>(v));
                EXPECT_EQ(zeroPaddedHex(static_cast<unsigned>(v), width), expected)
                    << v << " width " << width;
            }
        }
    }
}

// Numbers are stored high byte first: 0x01, 0x2C is 300. A position joins 16 high bits to 32 low
// ones; a low half read as signed would, with its top bit set, spill ones into the high half. The
// byte 0x81 holds both the stage and the major version: (2 << 6) + 1.
TEST(Trailer, DecodesEveryFieldAndKeepsHighPositionBits) {
    const uint8_t bytes[32] = {
        0x01, 0x02, 0x03,        // entryCount
        0x00, 0x02,              // catalogueVolume
        0x80, 0x00, 0x00, 0x10,  // cataloguePosition low 32 bits (top bit set)
        0x00, 0x01,              // high 16 bits
        0x01, 0x2C,              // blockCount
        0x00, 0x01,              // headerVolume
        0x12, 0x34, 0x56, 0x78,  // headerPosition low
        0xAB, 0xCD,              // high
        0x00, 0x02,              // lastVolume
        0x00, 0x00, 0xA0, 0x01,  // archiveStart
        0x81, 0x02, 0x05, 'J',  'Q'};
    ArchiveTrailer t = parseTrailer(bytes);
    EXPECT_EQ(t.entryCount, 0x010203u);
    EXPECT_EQ(t.catalogueVolume, 2);
    EXPECT_EQ(t.cataloguePosition, 0x1'8000'0010ull);
    EXPECT_EQ(t.blockCount, 300);
    EXPECT_EQ(t.headerVolume, 1);
    EXPECT_EQ(t.headerPosition, 0xABCD'1234'5678ull);
    EXPECT_EQ(t.lastVolume, 2);
    EXPECT_EQ(t.archiveStart, 40961u);
    EXPECT_EQ(t.versionStage, 2);
    EXPECT_EQ(t.majorVersion, 1);
    EXPECT_EQ(t.minorVersion, 2);
    EXPECT_EQ(t.build, 5);
    EXPECT_TRUE(t.magicOk());
    EXPECT_TRUE(t.versionReadable());

    // The buffer starts uninitialised, so the comparison also needs serializeTrailer to write all
    // 32 bytes.
    uint8_t back[32];
    serializeTrailer(t, back);
    EXPECT_EQ(0, memcmp(back, bytes, 32));
}

TEST(Trailer, VersionTextsAndReadability) {
    EXPECT_EQ(formatVersion(1, 3, 1, 1), "1.03.01beta");
    EXPECT_EQ(formatVersion(1, 2, 5, 2), "1.02.05alpha");
    EXPECT_EQ(formatVersion(2, 0, 0, 0), "2.00.00");
    EXPECT_EQ(formatVersion(1, 2, 5, 3), "1.02.05pre-release");

    ArchiveTrailer t = ArchiveTrailer::current();
    EXPECT_TRUE(t.versionReadable());
    EXPECT_EQ(t.versionByte(), 0x81);
    t.build = 7;  // another build of the same version is still read
    EXPECT_TRUE(t.versionReadable());
    t.minorVersion = 3;
    EXPECT_FALSE(t.versionReadable());
    // Start afresh, since the changed minor version alone would already make the trailer
    // unreadable and hide the effect of the stage.
    t = ArchiveTrailer::current();
    t.versionStage = 1;
    EXPECT_FALSE(t.versionReadable());
}

}  // namespace
}  // namespace jq
