#include "filters/exe_filter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "memory_stage.h"
#include "writer/filter_transforms.h"

namespace jq {
namespace {

using Bytes = std::vector<uint8_t>;

// Decodes coded bytes as one file of the given length; returns what the filter delivers.
Bytes decodeOneFile(const Bytes& coded, uint64_t fileLength, size_t count) {
    ExeFilter f(new MemoryStage(coded));
    f.beginFile(fileLength);
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        int b = -1;
        EXPECT_EQ(f.readByte(b), kOk);
        out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

// File length 4096; the opcode sits at position 16 after sixteen plain bytes.
TEST(ExeFilter, ConversionsAtPosition16OfA4096ByteFile) {
    struct Case {
        Bytes coded, plain;
    } cases[] = {
        {{0xE8, 0x20, 0, 0, 0}, {0xE8, 0x10, 0, 0, 0}},
        {{0xE8, 0x05, 0, 0, 0}, {0xE8, 0xF5, 0xFF, 0xFF, 0xFF}},
        {{0xE8, 0xF8, 0xFF, 0xFF, 0xFF}, {0xE8, 0xE8, 0x0F, 0, 0}},
        {{0xE8, 0x00, 0x20, 0, 0}, {0xE8, 0x00, 0x20, 0, 0}},              // 8192: beyond the file
        {{0xE8, 0xEF, 0xFF, 0xFF, 0xFF}, {0xE8, 0xEF, 0xFF, 0xFF, 0xFF}},  // -17: before it
        {{0xE9, 0x20, 0, 0, 0}, {0xE9, 0x10, 0, 0, 0}},
        {{0x0F, 0x85, 0x20, 0, 0, 0}, {0x0F, 0x85, 0x10, 0, 0, 0}},
        {{0x0F, 0x40, 0x20, 0, 0, 0}, {0x0F, 0x40, 0x20, 0, 0, 0}},
        {{0x0F, 0xE8, 0x20, 0, 0, 0}, {0x0F, 0xE8, 0x20, 0, 0, 0}},  // E8 after 0F is no call
    };
    for (const Case& c : cases) {
        Bytes coded(16, 0x90), plain(16, 0x90);
        for (uint8_t x : c.coded) coded.push_back(x);
        for (uint8_t x : c.plain) plain.push_back(x);
        EXPECT_EQ(decodeOneFile(coded, 4096, coded.size()), plain) << int(c.coded[1]);
        // The writer's transform produces exactly the coded form.
        ExeForward fwd;
        fwd.beginFile(4096);
        Bytes again;
        fwd.put(plain.data(), plain.size(), again);
        fwd.finish(again);
        EXPECT_EQ(again, coded) << int(c.coded[1]);
    }
}

// How far each instruction moves the position: the second call's operand shows the position of
// its opcode (coded 0x100 decodes to 0x100 - position).
TEST(ExeFilter, PositionAdvancesOverWholeInstructions) {
    struct Case {
        Bytes first;
        int32_t position;  // of the following E8
    } cases[] = {
        {{0x0F, 0x85, 1, 2, 3, 4}, 6},
        {{0x0F, 0x40}, 2},
        {{0xE8, 1, 2, 3, 4}, 5},
        {{0x0F, 0x0F}, 2},
        {{0x55}, 1},
    };
    for (const Case& c : cases) {
        Bytes coded = c.first;
        for (uint8_t x : {0xE8, 0x00, 0x01, 0x00, 0x00}) coded.push_back(x);
        Bytes out = decodeOneFile(coded, 4096, coded.size());
        int32_t v = out[coded.size() - 4] | out[coded.size() - 3] << 8 |
                    out[coded.size() - 2] << 16 | out[coded.size() - 1] << 24;
        EXPECT_EQ(v, 0x100 - c.position) << int(c.first[0]) << " " << int(c.first[1]);
    }
}

// In files of 2 GiB and more the offset keeps counting modulo 2^32: past 2^31, and past 2^32 back
// to the start, where operands convert as at the start of a file.
TEST(ExeFilter, PositionWrapsInHugeFiles) {
    ExeScanner s;
    s.beginFile((uint64_t{5} << 30) + 7);  // 5 GiB: the low 32 bits are 2^30 + 7
    EXPECT_EQ(s.fileLength, 0x40000007u);
    s.position = 0x7FFFFFFE;
    for (int i = 0; i < 3; ++i) s.scan(0x90);
    EXPECT_EQ(s.position, 0x80000001u);
    s.position = 0xFFFFFFFC;
    s.scan(0x0F);
    s.scan(0x85);
    s.endOperand();
    EXPECT_EQ(s.position, 2u);
    EXPECT_EQ(exeDecodeOperand(0x20, s.position, s.fileLength), 0x1E);
    EXPECT_EQ(exeEncodeOperand(0x1E, s.position, s.fileLength), 0x20);
}

// Runs files through the writer's transform and the filter, as a block decoder does: beginFile
// before each file, the filter's state carried over.
void roundTrip(const std::vector<Bytes>& files, uint64_t* convertedOut = nullptr) {
    ExeForward fwd;
    Bytes coded;
    for (const Bytes& f : files) {
        fwd.beginFile(f.size());
        fwd.put(f.data(), f.size(), coded);
    }
    fwd.finish(coded);
    if (convertedOut) *convertedOut = fwd.converted();

    ExeFilter filter(new MemoryStage(coded));
    for (size_t k = 0; k < files.size(); ++k) {
        filter.beginFile(files[k].size());
        Bytes got(files[k].size());
        for (auto& x : got) {
            int b;
            filter.readByte(b);
            x = static_cast<uint8_t>(b);
        }
        ASSERT_EQ(got, files[k]) << "file " << k;
    }
}

// Instructions cut by file boundaries (with empty files between), and a block that ends inside
// an operand; the filter then reads into filler that belongs to no file.
TEST(ExeFilter, RoundTripAcrossFileBoundariesAndBlockEnd) {
    std::mt19937 rng(3);
    for (int n = 0; n < 300; ++n) {
        std::vector<Bytes> files(1 + rng() % 5);
        for (Bytes& f : files) {
            f.resize(rng() % 3 == 0 ? 0 : rng() % 40);
            for (auto& x : f) {
                const uint8_t pick[] = {0xE8, 0xE9, 0x0F, 0x85, 0x00, 0xFF, 0x10};
                x = rng() % 2 ? pick[rng() % 7] : static_cast<uint8_t>(rng());
            }
        }
        roundTrip(files);
        if (HasFatalFailure()) return;
    }
    // The cut cases spelled out: a call whose operand continues after an empty file, and a last
    // file that ends one byte into an operand that would be converted.
    roundTrip({{0x90, 0xE8, 0x08, 0x00}, {}, {0x00, 0x00, 0x90}, {0x90, 0x90, 0xE8, 0x01}});
}

Bytes readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Real 32-bit x86 code: MinGW's i686 runtime libraries.
TEST(ExeFilter, RoundTripOnI686Libraries) {
    const char* candidates[] = {"/usr/lib/gcc/i686-w64-mingw32/12-posix/libgcc_s_dw2-1.dll",
                                "/usr/lib/gcc/i686-w64-mingw32/12-win32/libgcc_s_dw2-1.dll",
                                "/usr/i686-w64-mingw32/lib/zlib1.dll",
                                "/usr/i686-w64-mingw32/lib/libwinpthread-1.dll"};
    std::vector<Bytes> files;
    for (const char* c : candidates) {
        Bytes b = readFile(c);
        if (b.empty()) continue;
        EXPECT_EQ(x86ImageOf(b.data(), b.size()), X86Image::kPe32) << c;
        files.push_back(std::move(b));
    }
    if (files.empty()) GTEST_SKIP() << "no i686 binaries installed";
    uint64_t converted = 0;
    roundTrip(files, &converted);
    EXPECT_GT(converted, 100u);
}

// Headers of PE and ELF images for x86, x86-64 and other machines, whole and cut short.
TEST(ExeFilter, ClassifiesX86Images) {
    auto pe = [](uint16_t machine, size_t size = 0x100, uint8_t header = 0x80) {
        Bytes b(size, 0);
        b[0] = 'M', b[1] = 'Z', b[0x3C] = header;
        if (header + 6u <= size) {
            b[header] = 'P', b[header + 1] = 'E';
            b[header + 4] = static_cast<uint8_t>(machine), b[header + 5] = machine >> 8;
        }
        return b;
    };
    auto elf = [](uint8_t cls, uint16_t machine, size_t size = 64, uint8_t order = 1) {
        Bytes b(size, 0);
        b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F';
        b[4] = cls, b[5] = order;
        if (size >= 20) b[18] = static_cast<uint8_t>(machine), b[19] = machine >> 8;
        return b;
    };
    Bytes peCut = pe(0x8664);
    peCut.resize(0x85);  // the machine field's second byte missing
    Bytes noSignature = pe(0x14C);
    noSignature[0x81] = 'X';
    const struct {
        const char* what;
        Bytes bytes;
        X86Image expected;
    } cases[] = {
        {"PE32 i386", pe(0x14C), X86Image::kPe32},
        {"PE32+ AMD64", pe(0x8664), X86Image::kPe64},
        {"PE ARM64", pe(0xAA64), X86Image::kNone},
        {"PE ARMv7", pe(0x1C4), X86Image::kNone},
        {"PE IA-64", pe(0x200), X86Image::kNone},
        {"PE header at the very end", pe(0x14C, 0x100, 0xFC), X86Image::kNone},
        {"PE header pointer past the end", pe(0x14C, 0x100, 0xFE), X86Image::kNone},
        {"PE header cut in its machine field", peCut, X86Image::kNone},
        {"MZ without PE signature", noSignature, X86Image::kNone},
        {"MZ shorter than its DOS header", pe(0x14C, 0x3F, 0), X86Image::kNone},
        {"ELF32 EM_386", elf(1, 3), X86Image::kElf32},
        {"ELF64 EM_X86_64", elf(2, 62), X86Image::kElf64},
        {"ELF32 EM_X86_64 (x32)", elf(1, 62), X86Image::kElf64},
        {"ELF64 EM_386", elf(2, 3), X86Image::kNone},
        {"ELF64 AArch64", elf(2, 183), X86Image::kNone},
        {"ELF32 ARM", elf(1, 40), X86Image::kNone},
        {"ELF64 RISC-V", elf(2, 243), X86Image::kNone},
        {"ELF64 big-endian", elf(2, 62, 64, 2), X86Image::kNone},
        {"ELF of no class", elf(0, 62), X86Image::kNone},
        {"ELF cut before e_machine", elf(2, 62, 19), X86Image::kNone},
        {"ELF cut after e_machine", elf(2, 62, 20), X86Image::kElf64},
        {"text", Bytes(100, 'a'), X86Image::kNone},
        {"empty", Bytes(), X86Image::kNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(x86ImageOf(c.bytes.data(), c.bytes.size()), c.expected) << c.what;
}

}  // namespace
}  // namespace jq
