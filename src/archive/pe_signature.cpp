#include "archive/pe_signature.h"

#include <algorithm>
#include <cstring>

#include "archive/format.h"

namespace jq {

bool ByteSpanReader::readAt(uint64_t offset, uint8_t* dst, size_t n) {
    if (offset > size_ || n > size_ - offset) return false;
    if (n > 0) std::memcpy(dst, data_ + offset, n);
    return true;
}

namespace {

constexpr uint16_t kPe32 = 0x10B;
constexpr uint16_t kPe32Plus = 0x20B;
constexpr int kSecurityDirectory = 4;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kRecordHeaderSize = 8;
// Real tables hold one record, or a few; a table of tiny records is walked only this far.
constexpr int kMaxRecords = 1024;

uint32_t little(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = v << 8 | p[k];
    return v;
}

bool readLittle(RandomAccessBytes& file, uint64_t offset, int n, uint32_t& value) {
    uint8_t bytes[4];
    if (!file.readAt(offset, bytes, static_cast<size_t>(n))) return false;
    value = little(bytes, n);
    return true;
}

// Every number here is below 2^33; the self-extractor formats its numbers without the C
// library's printf.
std::string number(uint64_t n) {
    return zeroPadded(static_cast<long long>(n), 0);
}

// The headers of a PE image, as far as the certificate table needs them.
struct PeHeaders {
    uint64_t optionalHeader = 0;
    uint64_t optionalSize = 0;
    uint64_t sectionTable = 0;
    uint32_t sectionCount = 0;
    uint64_t directoryEntry = 0;
};

// False when the file is not a PE image with a security directory.
bool readHeaders(RandomAccessBytes& file, PeHeaders& h) {
    const uint64_t size = file.size();
    uint8_t dos[64];
    if (!file.readAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const uint64_t pe = little(dos + 60, 4);
    uint8_t coff[24];
    if (pe > size || !file.readAt(pe, coff, sizeof coff)) return false;
    if (coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0) return false;
    h.sectionCount = little(coff + 6, 2);
    h.optionalSize = little(coff + 20, 2);
    h.optionalHeader = pe + sizeof coff;
    h.sectionTable = h.optionalHeader + h.optionalSize;
    uint32_t magic = 0;
    if (!readLittle(file, h.optionalHeader, 2, magic)) return false;
    if (magic != kPe32 && magic != kPe32Plus) return false;
    // The number of data directories, then the directories themselves.
    const uint64_t count = magic == kPe32 ? 92 : 108;
    const uint64_t directories = count + 4;
    uint32_t directoryCount = 0;
    if (directories + (kSecurityDirectory + 1) * 8 > h.optionalSize) return false;
    if (!readLittle(file, h.optionalHeader + count, 4, directoryCount)) return false;
    if (directoryCount <= kSecurityDirectory) return false;
    h.directoryEntry = h.optionalHeader + directories + kSecurityDirectory * 8;
    return true;
}

// Where the headers and the data of every section end; false (with the reason) when the section
// table or a section's data lies outside the file.
bool imageEnd(RandomAccessBytes& file, const PeHeaders& h, uint64_t& end, std::string& why) {
    const uint64_t size = file.size();
    end = h.sectionTable + h.sectionCount * kSectionHeaderSize;
    if (end > size) {
        why = "the program's section table runs past the end of the file";
        return false;
    }
    uint8_t chunk[kSectionHeaderSize * 32];
    for (uint32_t first = 0; first < h.sectionCount; first += 32) {
        const uint32_t n = std::min<uint32_t>(32, h.sectionCount - first);
        if (!file.readAt(h.sectionTable + first * kSectionHeaderSize, chunk,
                         n * kSectionHeaderSize)) {
            why = "the program's section table cannot be read";
            return false;
        }
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* section = chunk + k * kSectionHeaderSize;
            const uint64_t length = little(section + 16, 4), at = little(section + 20, 4);
            if (length == 0) continue;
            if (at + length > size) {
                why = "the data of the program's section " + number(first + k) +
                      " runs past the end of the file";
                return false;
            }
            end = std::max(end, at + length);
        }
    }
    return true;
}

// Checks the records of a table that lies within the file: each starts on an 8-byte boundary
// with its length (header included) and they fill the table exactly.
bool checkRecords(RandomAccessBytes& file, uint64_t offset, uint64_t length, std::string& why) {
    const uint64_t end = offset + length;
    uint64_t at = offset;
    for (int k = 0; at < end; ++k) {
        if (k == kMaxRecords) {
            why = "it holds more than " + number(kMaxRecords) + " certificate records";
            return false;
        }
        uint32_t recordLength = 0;
        if (!readLittle(file, at, 4, recordLength)) {
            why = "its certificate records cannot be read";
            return false;
        }
        if (recordLength < kRecordHeaderSize || recordLength > end - at) {
            why = "its certificate record at " + number(at) + " claims " + number(recordLength) +
                  " bytes, but " + number(end - at) + " are left in the table";
            return false;
        }
        at += (uint64_t{recordLength} + 7) / 8 * 8;
    }
    return true;
}

}  // namespace

PeSignature readPeSignature(RandomAccessBytes& file) {
    PeSignature s;
    const uint64_t size = file.size();
    s.contentEnd = size;
    PeHeaders h;
    if (!readHeaders(file, h)) return s;
    s.directoryEntry = h.directoryEntry;
    uint32_t offset = 0, length = 0;
    if (!readLittle(file, h.directoryEntry, 4, offset) ||
        !readLittle(file, h.directoryEntry + 4, 4, length))
        return s;
    if (length == 0) return s;  // nothing signed
    s.tableOffset = offset;
    s.tableSize = length;

    const std::string table = "the file is signed, but its certificate table (" + number(length) +
                              " bytes at " + number(offset) + ") ";
    auto bad = [&](const std::string& why) {
        s.state = PeSignature::State::kBad;
        s.problem = why;
        return s;
    };
    // Both are 32-bit values: their sum cannot overflow 64 bits.
    const uint64_t tableEnd = uint64_t{offset} + length;
    if (offset > size)
        return bad(table + "starts past the end of the file (" + number(size) + " bytes)");
    if (tableEnd > size)
        return bad(table + "runs past the end of the file (" + number(size) + " bytes)");
    uint64_t image = 0;
    std::string why;
    if (!imageEnd(file, h, image, why)) return bad(table + "cannot be checked: " + why);
    if (offset < image)
        return bad(table + "starts inside the program's headers or sections, which end at " +
                   number(image));
    if (offset % 8 != 0) return bad(table + "does not start on an 8-byte boundary");
    if (length % 8 != 0) return bad(table + "is not a multiple of 8 bytes long");
    if (tableEnd < size)
        return bad(number(size - tableEnd) +
                   " bytes follow the certificate table of the signed file: they were added "
                   "after it was signed, and Windows refuses such a signature");
    if (!checkRecords(file, offset, length, why)) return bad(table + "is damaged: " + why);

    // The zeros that align the table: up to 7 bytes in front of it, not reaching into the image.
    uint8_t before[7];
    uint64_t padding = std::min<uint64_t>(7, offset - image);
    if (!file.readAt(offset - padding, before, static_cast<size_t>(padding)))
        return bad(table + "cannot be read");
    uint64_t zeros = 0;
    while (zeros < padding && before[padding - 1 - zeros] == 0) ++zeros;
    s.state = PeSignature::State::kSigned;
    s.contentEnd = offset - zeros;
    return s;
}

PeSignature archiveSignature(RandomAccessBytes& file) {
    PeSignature s = readPeSignature(file);
    if (s.state != PeSignature::State::kBad || s.tableOffset + s.tableSize == file.size()) return s;
    uint8_t magic[2];
    const uint64_t size = file.size();
    if (size >= ArchiveTrailer::kSize && file.readAt(size - 2, magic, 2) &&
        magic[0] == ArchiveTrailer::kMagic0 && magic[1] == ArchiveTrailer::kMagic1) {
        PeSignature plain;
        plain.contentEnd = size;
        return plain;
    }
    return s;
}

}  // namespace jq
