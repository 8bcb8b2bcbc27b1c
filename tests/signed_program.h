// Small Windows programs made by the tests themselves, and signatures put on them the way a
// signing tool puts them: zeros up to a multiple of 8 bytes, then the certificate table, and the
// security directory (data directory 4: a file offset and the table's length) pointing at it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jq::testing {

inline void putLittle(std::vector<uint8_t>& b, size_t at, uint64_t value, int n) {
    for (int k = 0; k < n; ++k) b[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

inline uint32_t getLittle(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

constexpr size_t kPeHeader = 64;  // where "PE\0\0" starts

// A PE32 (or PE32+) image: headers, then one section of 512 bytes at 512.
inline std::vector<uint8_t> peProgram(bool plus = false, uint32_t directories = 16) {
    std::vector<uint8_t> b(1024, 0);
    b[0] = 'M';
    b[1] = 'Z';
    putLittle(b, 60, kPeHeader, 4);
    b[kPeHeader] = 'P';
    b[kPeHeader + 1] = 'E';
    putLittle(b, kPeHeader + 4, plus ? 0x8664 : 0x14C, 2);
    putLittle(b, kPeHeader + 6, 1, 2);  // one section
    const size_t optional = kPeHeader + 24;
    const size_t optionalSize = (plus ? 112 : 96) + 8 * directories;
    putLittle(b, kPeHeader + 20, optionalSize, 2);
    putLittle(b, optional, plus ? 0x20B : 0x10B, 2);
    putLittle(b, optional + 60, 512, 4);  // size of headers
    putLittle(b, optional + (plus ? 108 : 92), directories, 4);
    const size_t section = optional + optionalSize;
    std::copy_n(".text", 5, b.begin() + static_cast<ptrdiff_t>(section));
    putLittle(b, section + 16, 512, 4);  // size of raw data
    putLittle(b, section + 20, 512, 4);  // pointer to raw data
    for (size_t k = 512; k < 1024; ++k) b[k] = static_cast<uint8_t>(k * 7 + 1);
    return b;
}

// Where the security directory entry of a program made by peProgram lies.
inline size_t securityEntry(const std::vector<uint8_t>& b) {
    const bool plus = b[kPeHeader + 24] == 0x0B && b[kPeHeader + 25] == 0x02;
    return kPeHeader + 24 + (plus ? 112 : 96) + 4 * 8;
}

// Points the security directory at offset and length, as they are.
inline void setSecurityDirectory(std::vector<uint8_t>& b, uint32_t offset, uint32_t length) {
    putLittle(b, securityEntry(b), offset, 4);
    putLittle(b, securityEntry(b) + 4, length, 4);
}

// Signs b: zeros to a multiple of 8, then one certificate record of each length (a record's
// length counts its 8-byte header; records start on 8-byte boundaries). A nested signature is
// still one record, only a longer one.
inline void signProgram(std::vector<uint8_t>& b, const std::vector<uint32_t>& records = {1432}) {
    b.resize((b.size() + 7) / 8 * 8, 0);
    const size_t table = b.size();
    for (uint32_t length : records) {
        const size_t at = b.size();
        b.resize(at + (length + 7) / 8 * 8, 0x30);
        putLittle(b, at, length, 4);
        putLittle(b, at + 4, 0x0200, 2);  // revision 2
        putLittle(b, at + 6, 2, 2);       // PKCS#7 signed data
    }
    setSecurityDirectory(b, static_cast<uint32_t>(table), static_cast<uint32_t>(b.size() - table));
}

}  // namespace jq::testing
