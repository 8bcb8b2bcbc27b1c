#include "writer/filter_transforms.h"

namespace jq {
namespace {

uint32_t operandValue(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void appendOperand(uint32_t v, std::vector<uint8_t>& out) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void ExeForward::put(uint8_t b, std::vector<uint8_t>& out) {
    if (!scanner_.expectsOperand()) {
        out.push_back(b);
        scanner_.scan(b);
        return;
    }
    // The reader converts with the position and length in force when it takes the operand's
    // first byte, and moves past the instruction after its last byte, whichever file that is in.
    if (count_ == 0) {
        position_ = scanner_.position;
        fileLength_ = scanner_.fileLength;
    }
    operand_[count_++] = b;
    if (count_ < 4) return;
    const int32_t plain = static_cast<int32_t>(operandValue(operand_));
    const int32_t coded = exeEncodeOperand(plain, position_, fileLength_);
    if (coded != plain) ++converted_;
    appendOperand(static_cast<uint32_t>(coded), out);
    scanner_.endOperand();
    count_ = 0;
}

void ExeForward::finish(std::vector<uint8_t>& out) {
    if (count_ == 0) return;
    const int have = count_;
    const uint32_t mask = have == 4 ? 0xFFFFFFFFu : (1u << (8 * have)) - 1;
    const uint32_t plain = operandValue(operand_) & mask;
    // Try filler values until the reader's conversion leaves the real bytes as they are; a
    // filler that puts the value far outside the file (0x80 or 0x7F at the top) does at once.
    for (uint32_t pad : {0x80u, 0x7Fu, 0x00u, 0xFFu}) {
        uint32_t filler = 0;
        for (int i = have; i < 4; ++i) filler |= pad << (8 * i);
        for (int encode = 0; encode < 2; ++encode) {
            uint32_t v = plain | filler;
            if (encode)
                v = static_cast<uint32_t>(
                    exeEncodeOperand(static_cast<int32_t>(v), position_, fileLength_));
            const uint32_t back = static_cast<uint32_t>(
                exeDecodeOperand(static_cast<int32_t>(v), position_, fileLength_));
            if ((back & mask) == plain) {
                appendOperand(v, out);
                count_ = 0;
                return;
            }
        }
    }
    // Not reachable for files below 2 GiB; keep the bytes as they are.
    for (int i = 0; i < have; ++i) out.push_back(operand_[i]);
    count_ = 0;
}

X86Image x86ImageOf(const uint8_t* data, size_t n) {
    auto le16 = [&](size_t at) { return static_cast<unsigned>(data[at] | data[at + 1] << 8); };
    if (n >= 0x40 && data[0] == 'M' && data[1] == 'Z') {
        const size_t pe = le16(0x3C) | static_cast<size_t>(le16(0x3E)) << 16;
        if (pe > n || n - pe < 6) return X86Image::kNone;
        if (data[pe] != 'P' || data[pe + 1] != 'E' || data[pe + 2] != 0 || data[pe + 3] != 0)
            return X86Image::kNone;
        const unsigned machine = le16(pe + 4);
        return machine == 0x14C    ? X86Image::kPe32
               : machine == 0x8664 ? X86Image::kPe64
                                   : X86Image::kNone;
    }
    if (n >= 20 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F') {
        // Little-endian only; the class (data[4]) says 32 or 64 bits, but x32 programs are
        // 32-bit files of x86-64 code.
        if (data[5] != 1 || (data[4] != 1 && data[4] != 2)) return X86Image::kNone;
        const unsigned machine = le16(18);
        if (machine == 3 && data[4] == 1) return X86Image::kElf32;  // EM_386
        if (machine == 62) return X86Image::kElf64;                 // EM_X86_64
    }
    return X86Image::kNone;
}

bool looksLikeText(const uint8_t* data, size_t n) {
    if (n == 0) return false;
    size_t other = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = data[i];
        if (c >= 0x20 && c < 0x7F) continue;
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
        if (c == 0) return false;
        ++other;
    }
    return other * 16 <= n;
}

}  // namespace jq
