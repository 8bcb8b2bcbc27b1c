// Fuzz target: arbitrary bytes as the file that carries an archive's trailer, which may be a
// signed program. Its PE headers and certificate table are read from memory and again through
// the archive stream from a scratch file; both must end with a result, agree, and keep to the
// rules: a signed file's table ends the file and its archive ends at most 7 alignment bytes in
// front of the table; an unsigned one is read to its end; a refused one says why. The writer's
// look at the same header (which x86 image it is, if any) must stay inside the bytes too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "archive/archive_stream.h"
#include "archive/messages.h"
#include "archive/pe_signature.h"
#include "scratch_file.h"
#include "standalone_driver.h"
#include "writer/filter_transforms.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using State = jq::PeSignature::State;
    jq::ByteSpanReader bytes(data, size);
    const jq::PeSignature parsed = jq::readPeSignature(bytes);
    const jq::PeSignature s = jq::archiveSignature(bytes);
    for (const jq::PeSignature* p : {&parsed, &s}) {
        check((p->state == State::kBad) == !p->problem.empty());
        switch (p->state) {
            case State::kUnsigned:
                check(p->contentEnd == size);
                break;
            case State::kSigned:
                check(p->tableOffset + p->tableSize == size && p->tableSize % 8 == 0);
                check(p->contentEnd <= p->tableOffset && p->tableOffset - p->contentEnd < 8);
                check(p->directoryEntry + 8 <= p->contentEnd);
                break;
            case State::kBad:
                break;
        }
    }
    const jq::X86Image image = jq::x86ImageOf(data, size);
    if (image == jq::X86Image::kPe32 || image == jq::X86Image::kPe64)
        check(size >= 0x40 && data[0] == 'M' && data[1] == 'Z');
    if (image == jq::X86Image::kElf32 || image == jq::X86Image::kElf64)
        check(size >= 20 && data[0] == 0x7F && data[1] == 'E');
    // The archive's view differs only by reading a refused table as unsigned.
    check(s.state == parsed.state || (parsed.state == State::kBad && s.state == State::kUnsigned));

    std::ofstream(jq::scratchFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    jq::MessageCatalogue messages;
    jq::ArchiveStream stream(messages);
    const jq::ErrorCode e = stream.openStream(jq::scratchFile());
    check(stream.signature().state == s.state && stream.signature().problem == s.problem);
    if (s.state == State::kBad) {
        check(e == jq::kErrNotArchive);
    } else {
        check(e == jq::kOk && stream.fileSize() == s.contentEnd);
        // The stream reads the archive's last bytes, never the table behind them.
        uint8_t tail[32];
        if (stream.fileSize() >= sizeof tail && stream.seekFromEnd(sizeof tail) == jq::kOk &&
            stream.readBytes(tail, sizeof tail) == jq::kOk)
            for (size_t k = 0; k < sizeof tail; ++k)
                check(tail[k] == data[s.contentEnd - sizeof tail + k]);
    }
    stream.closeStream();
    return 0;
}

#ifdef JQ_STANDALONE_FUZZ
int main(int argc, char** argv) {
    return jq::runStandaloneFuzz(argc, argv, 300, false);
}
#endif
