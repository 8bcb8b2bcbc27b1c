#include "archive/format.h"

#include <cstdio>

namespace jq {

namespace {

uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

void putBe(uint8_t* p, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

}  // namespace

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
    t.cataloguePosition = be(b + 5, 4) | (static_cast<uint64_t>(be(b + 9, 2)) << 32);
    t.blockCount = static_cast<uint16_t>(be(b + 11, 2));
    t.headerVolume = static_cast<uint16_t>(be(b + 13, 2));
    t.headerPosition = be(b + 15, 4) | (static_cast<uint64_t>(be(b + 19, 2)) << 32);
    t.lastVolume = static_cast<uint16_t>(be(b + 21, 2));
    t.archiveStart = be(b + 23, 4);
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

std::string formatVersion(int major, int minor, int build, int stage) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d.%02d.%02d%s", major, minor, build, versionStageText(stage));
    return buf;
}

std::string volumeFileName(const std::string& baseName, int n, int lastVolume) {
    if (n == lastVolume) return baseName;
    char suffix[16];
    if (n <= 99)
        std::snprintf(suffix, sizeof suffix, ".k%02d", n);
    else
        std::snprintf(suffix, sizeof suffix, ".%03d", n);
    size_t dot = baseName.rfind('.');
    if (dot == std::string::npos) return baseName + suffix;
    return baseName.substr(0, dot) + suffix;
}

}  // namespace jq
