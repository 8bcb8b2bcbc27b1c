// Fuzz target: arbitrary bytes as the coded data of a method-1 block, of the catalogue's and the
// block table's models. Decoding must stop with an error or deliver bytes; it must never crash,
// read outside its tables or hang.
//
// The first input byte picks the table size, the window and how much to decode; the rest is the
// coded data.
#include <cstddef>
#include <cstdint>

#include "coder/escape_model.h"
#include "coder/literal_model.h"
#include "methods/lz/lz_stage.h"
#include "standalone_driver.h"

namespace {

void decodeLz(const uint8_t* data, size_t size) {
    static const int kTables[] = {0, 1, 16, 256, 4096, 16384, 17, 100};
    const int tableSize = size > 0 ? kTables[data[0] & 7] : 16;
    const int bufferSize = size > 0 && (data[0] & 8) ? 2048000 : 16384;
    jq::MemorySource src(data + (size > 0), size - (size > 0));
    jq::RangeDecoder d;
    d.start(src);
    jq::LzStage s(tableSize, bufferSize);
    if (s.start(d) < 0) return;
    // Past the input the source delivers zeros, so a decoder could go on forever: read a bounded
    // amount, for some inputs enough to slide the window.
    static uint8_t out[1 << 16];
    const int reads = size > 0 && (data[0] & 16) ? 10 : 1;
    for (int i = 0; i < reads; ++i) {
        if (s.read(out, sizeof out) < 0) break;
    }
    s.finish();
}

void decodeModels(const uint8_t* data, size_t size) {
    jq::MemorySource src(data, size);
    jq::RangeDecoder d;
    d.start(src);
    jq::EscapeModel m(size > 0 && (data[0] & 1) ? 4096 : 17, 1200, 230, 8000);
    jq::LiteralModel lit(2048);
    if (m.start(d) < 0 || lit.start(d) < 0) return;
    uint8_t window[4 + 4096] = {};
    for (int i = 0; i < 4096; ++i) {
        int symbol;
        const int highest = static_cast<int>((i * 2654435761u) >> 20) % (m.symbols() + 2) - 1;
        if (m.decode(symbol, highest) < 0) break;
        if (symbol < 0 || symbol >= m.symbols()) __builtin_trap();
        if (lit.decodeLiteral(window + 4 + i) < 0) break;
    }
    m.finish();
    lit.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decodeLz(data, size);
    decodeModels(data, size);
    return 0;
}

#ifdef JQ_STANDALONE_FUZZ
int main(int argc, char** argv) {
    return jq::runStandaloneFuzz(argc, argv, 200, false);
}
#endif
