// The certificate table of a signed program: where the archive in front of it ends, and the
// tables that cannot be right, on small programs made by the test.
#include "archive/pe_signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "signed_program.h"

namespace jq {
namespace {

using testing::peProgram;
using testing::putLittle;
using testing::securityEntry;
using testing::setSecurityDirectory;
using testing::signProgram;

using State = PeSignature::State;

// The section header of peProgram's PE32 image with 16 data directories.
constexpr size_t kSectionTable = testing::kPeHeader + 24 + 96 + 16 * 8;

// The program followed by an archive of n bytes ending with its trailer's magic.
std::vector<uint8_t> withArchive(std::vector<uint8_t> program, size_t n) {
    for (size_t k = 0; k < n; ++k) program.push_back(static_cast<uint8_t>(k % 251 + 1));
    program[program.size() - 2] = 'J';
    program[program.size() - 1] = 'Q';
    return program;
}

TEST(PeSignature, WhereTheArchiveEndsAndWhatIsRefused) {
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    // Each case edits a self-extractor signed once (PE32, one record of 1432 bytes).
    struct Case {
        const char* what;
        Edit edit;
        State state;  // from archiveSignature
        const char* problem;
        State parsed;  // from readPeSignature
    };
    const size_t archiveEnd = 1024 + 301;  // a length that the signer pads with 3 zeros
    const auto sfx = [](bool plus = false) { return withArchive(peProgram(plus), 301); };
    const auto signedSfx = [&](bool plus, const std::vector<uint32_t>& records) {
        return [=](auto& b) {
            b = sfx(plus);
            signProgram(b, records);
        };
    };
    // The table's start moved, its end kept.
    const auto tableAt = [](uint32_t at) {
        return [at](auto& b) { setSecurityDirectory(b, at, static_cast<uint32_t>(b.size() - at)); };
    };
    const State unsigned_ = State::kUnsigned, signed_ = State::kSigned, bad = State::kBad;
    const std::vector<Case> cases = {
        {"an archive that is no program",
         [](auto& b) { b = withArchive(std::vector<uint8_t>(3, 1), 40); }, unsigned_, "",
         unsigned_},
        {"an unsigned self-extractor", [&](auto& b) { b = sfx(); }, unsigned_, "", unsigned_},
        {"an empty security directory", [](auto& b) { setSecurityDirectory(b, 1328, 0); },
         unsigned_, "", unsigned_},
        // The table is there, and where a fifth directory would be, its place.
        {"fewer than 5 data directories: not a PE image of the kind",
         [](auto& b) {
             b = withArchive(peProgram(false, 4), 301);
             signProgram(b);
         },
         unsigned_, "", unsigned_},
        {"signed, PE32", [](auto&) {}, signed_, "", signed_},
        {"signed, PE32+", signedSfx(true, {1432}), signed_, "", signed_},
        {"signed twice: a nested signature makes one longer record", signedSfx(false, {2896}),
         signed_, "", signed_},
        {"two records in one table", signedSfx(false, {1431, 900}), signed_, "", signed_},
        {"the table starts past the end", [](auto& b) { setSecurityDirectory(b, 0x10000, 16); },
         bad, "starts past the end of the file", bad},
        {"the table runs past the end", [](auto& b) { setSecurityDirectory(b, 1328, 1440); }, bad,
         "runs past the end of the file", bad},
        {"offset and length overflow 32 bits",
         [](auto& b) { setSecurityDirectory(b, 1328, 0xFFFFFFF8); }, bad,
         "runs past the end of the file", bad},
        {"bytes appended after signing", [](auto& b) { b.insert(b.end(), 100, 0xEE); }, bad,
         "100 bytes follow the certificate table", bad},
        {"the table starts inside the program", tableAt(896), bad,
         "inside the program's headers or sections, which end at 1024", bad},
        {"the table starts off an 8-byte boundary", tableAt(1324), bad,
         "does not start on an 8-byte boundary", bad},
        {"a record longer than the table", [](auto& b) { putLittle(b, 1328, 5000, 4); }, bad,
         "claims 5000 bytes, but 1432 are left", bad},
        {"a record shorter than its header", [](auto& b) { putLittle(b, 1328, 4, 4); }, bad,
         "claims 4 bytes", bad},
        {"a section's data past the end",
         [](auto& b) { putLittle(b, kSectionTable + 16, 0x100000, 4); }, bad,
         "section 0 runs past the end of the file", bad},
        // A plain archive whose first block stores a signed program as it is: the table is no
        // signature of the archive's file, which ends with the trailer as always.
        {"a signed program stored at the start of a plain archive",
         [](auto& b) { b = withArchive(b, 5000); }, unsigned_, "", bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = sfx();
        signProgram(file);
        c.edit(file);
        ByteSpanReader bytes(file.data(), file.size());
        const PeSignature parsed = readPeSignature(bytes);
        EXPECT_EQ(parsed.state, c.parsed);
        const PeSignature s = archiveSignature(bytes);
        EXPECT_EQ(s.state, c.state) << s.problem;
        if (c.state == State::kBad) {
            EXPECT_NE(s.problem.find(c.problem), std::string::npos) << s.problem;
        } else {
            EXPECT_EQ(s.problem, "");
        }
        if (c.state == State::kSigned) {
            // The archive ends in front of the signer's zeros, which align the table.
            EXPECT_EQ(s.contentEnd, archiveEnd);
            EXPECT_EQ(s.tableOffset, 1328u);
            EXPECT_EQ(s.tableOffset + s.tableSize, file.size());
            EXPECT_EQ(s.directoryEntry, securityEntry(file));
        } else if (c.state == State::kUnsigned) {
            EXPECT_EQ(s.contentEnd, file.size());
        }
    }
}

TEST(PeSignature, TheArchiveEndIsExactForEveryPadding) {
    // The signer's zeros run from 0 to 7 bytes; the trailer's last byte is never zero.
    for (size_t n = 40; n < 48; ++n) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> file = withArchive(peProgram(), n);
        signProgram(file);
        ByteSpanReader bytes(file.data(), file.size());
        const PeSignature s = archiveSignature(bytes);
        ASSERT_EQ(s.state, State::kSigned) << s.problem;
        EXPECT_EQ(s.contentEnd, 1024 + n);
    }
}

TEST(PeSignature, ShortAndTruncatedHeadersAreNoProgram) {
    std::vector<uint8_t> program = withArchive(peProgram(), 301);
    signProgram(program);
    // Every cut of a signed program: no read beyond the end, never a signature that the cut
    // file cannot hold.
    for (size_t n = 0; n < program.size(); n += 7) {
        ByteSpanReader bytes(program.data(), n);
        const PeSignature s = readPeSignature(bytes);
        EXPECT_NE(s.state, State::kSigned) << n;
        EXPECT_LE(s.contentEnd, n);
    }
}

}  // namespace
}  // namespace jq
