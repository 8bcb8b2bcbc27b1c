/*
 * Converts the trailer between its 32 stored bytes and its struct, and formats the numbers,
 * versions and volume names that the rest of the program shows or opens. parseTrailer and
 * serializeTrailer mirror each other offset by offset, so a change to the layout has to be made in
 * both.
 */
#include "archive/format.h"


namespace jq {

namespace {

// n may be at most 4, since the value is gathered in 32 bits.
uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Fills from the last byte backwards, so bits above n bytes are dropped: 0x01000005 in 3 bytes is
// stored as 00 00 05.
void putBe(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

}  // namespace

// Counts, positions and volume numbers stay 0 for the caller to fill in.
ArchiveTrailer ArchiveTrailer::current() {
    ArchiveTrailer t;
    t.versionStage = kReadableStage;
    t.majorVersion = kReadableMajor;
    t.minorVersion = kReadableMinor;
    t.build = kCurrentBuild;
    t.magic[0] = kMagic0;
    t.magic[1] = kMagic1;
    return t;
}

ArchiveTrailer parseTrailer(const uint8_t b[ArchiveTrailer::kSize]) {
    ArchiveTrailer t;
    t.entryCount = be(b, 3);
    t.catalogueVolume = static_cast<uint16_t>(be(b + 3, 2));
    // The high part is widened before the shift, as be returns only 32 bits. The bytes 00 00 00 10
    // 00 01 give 0x100000010.
    t.cataloguePosition = be(b + 5, 4) | (static_cast<uint64_t>(be(b + 9, 2)) << 32);
    t.blockCount = static_cast<uint16_t>(be(b + 11, 2));
    t.headerVolume = static_cast<uint16_t>(be(b + 13, 2));
    t.headerPosition = be(b + 15, 4) | (static_cast<uint64_t>(be(b + 19, 2)) << 32);
    t.lastVolume = static_cast<uint16_t>(be(b + 21, 2));
    t.archiveStart = be(b + 23, 4);
    // One byte holds both fields: 0x81 splits into stage 2 and major version 1.
    t.versionStage = b[27] >> 6;
    t.majorVersion = b[27] & 0x3F;
    t.minorVersion = b[28];
    t.build = b[29];
    t.magic[0] = b[30];
    t.magic[1] = b[31];
    return t;
}

void serializeTrailer(const ArchiveTrailer& t, uint8_t b[ArchiveTrailer::kSize]) {
    putBe(b, t.entryCount, 3);
    putBe(b + 3, t.catalogueVolume, 2);
    putBe(b + 5, t.cataloguePosition & 0xFFFFFFFFu, 4);
    putBe(b + 9, (t.cataloguePosition >> 32) & 0xFFFF, 2);
    putBe(b + 11, t.blockCount, 2);
    putBe(b + 13, t.headerVolume, 2);
    putBe(b + 15, t.headerPosition & 0xFFFFFFFFu, 4);
    putBe(b + 19, (t.headerPosition >> 32) & 0xFFFF, 2);
    putBe(b + 21, t.lastVolume, 2);
    putBe(b + 23, t.archiveStart, 4);
    b[27] = t.versionByte();
    b[28] = t.minorVersion;
    b[29] = t.build;
    b[30] = t.magic[0];
    b[31] = t.magic[1];
}

const char* versionStageText(int stage) {
    switch (stage) {
        case 1:
            return "beta";
        case 2:
            return "alpha";
        case 3:
            return "pre-release";
        default:
            return "";
    }
}

std::string zeroPadded(long long value, int width) {
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the lowest long long, whose positive
    // counterpart does not fit the signed type.
    unsigned long long magnitude =
        negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    std::string digits;
    // The loop runs at least once, so that 0 gives the digit 0 and not an empty string.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude);
    // The sign counts towards the width, and the zeros go between it and the digits: -5 at width 4
    // becomes -005.
    const int pad = width - static_cast<int>(digits.size()) - (negative ? 1 : 0);
    if (pad > 0) digits.insert(0, static_cast<size_t>(pad), '0');
    if (negative) digits.insert(digits.begin(), '-');
    return digits;
}

std::string zeroPaddedHex(unsigned value, int width) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[value & 15]);
        value >>= 4;
    } while (value);
    // Numbers longer than width are kept whole; 26 at width 3 becomes 01a.
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return digits;
}

std::string formatVersion(int major, int minor, int build, int stage) {
    // Width 0 leaves the major number unpadded, and a release has no stage text at the end.
    return zeroPadded(major, 0) + "." + zeroPadded(minor, 2) + "." + zeroPadded(build, 2) +
           versionStageText(stage);
}

std::string volumeFileName(const std::string& baseName, int n, int lastVolume) {
    // The last volume is tested first because it keeps its own name. For a base name set.exe with
    // last volume 2, volumes 0 and 1 are set.k00 and set.k01, and volume 2 is set.exe.
    if (n == lastVolume) return baseName;
    std::string suffix = n <= 99 ? ".k" : ".";
    suffix += zeroPadded(n, n <= 99 ? 2 : 3);
    size_t dot = baseName.rfind('.');
    if (dot == std::string::npos) return baseName + suffix;
    return baseName.substr(0, dot) + suffix;
}

}  // namespace jq
