// Fuzz target: arbitrary bytes as the coded data of a method-3 block, under the text filters.
// The context model cannot tell damaged data from good (the file's CRC does that later), so
// decoding must simply go on delivering bytes: never crash, read outside its tables or hang,
// through pool restarts and history slides alike.
//
// The first input byte picks the layout (plain or structured), the text filters, the history
// buffer and how much to decode; the rest is the coded data. The model is the smallest (1 MiB),
// so that garbage fills it and restarts it within a few thousand bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "coder/range_decoder.h"
#include "filters/text_filters.h"
#include "methods/context/context_stage.h"
#include "standalone_driver.h"

namespace {

void decodeContext(const uint8_t* data, size_t size) {
    const uint8_t mode = size > 0 ? data[0] : 0;
    static const int kFilters[] = {0, 17, 18, 0};
    const bool structured = mode & 1;
    const int filter = kFilters[(mode >> 1) & 3];
    const uint32_t bufferSize = (mode & 8) ? 16384 : 65536;
    jq::MemorySource src(data + (size > 0), size - (size > 0));
    jq::RangeDecoder d;
    d.start(src);
    std::unique_ptr<jq::DecodeStage> top(jq::stackTextFilters(
        new jq::ContextModelStage(1u << 20, bufferSize, structured), filter, 3));
    if (top->start(d) < 0) return;
    // Past the input the source delivers zeros, so decoding could go on forever: read a bounded
    // amount, for some inputs enough to slide a 16 KiB history several times.
    static uint8_t out[8192];
    const int reads = (mode & 16) ? 8 : 2;
    for (int i = 0; i < reads; ++i) {
        if (top->read(out, sizeof out) < 0) break;
    }
    top->finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decodeContext(data, size);
    return 0;
}

#ifdef JQ_STANDALONE_FUZZ
int main(int argc, char** argv) {
    return jq::runStandaloneFuzz(argc, argv, 64, true);
}
#endif
