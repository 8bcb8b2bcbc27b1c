// Fuzz target: arbitrary bytes as the range-coded samples of a WAV file in an audio block. The
// sample decoder cannot tell damaged data from good (the file's CRC does that later), so it must
// go on delivering samples or stop with an error: never crash, read outside its windows or
// history, or hang, whatever runs, predictor orders, coefficients and escapes the bytes describe.
//
// The first input byte picks the variant (fixed predictors or linear prediction), 8 or 16 bits,
// mono or stereo and how many samples to read; the rest is the coded data.
#include <cstddef>
#include <cstdint>

#include "coder/range_decoder.h"
#include "methods/audio/wave_model.h"
#include "standalone_driver.h"

namespace {

void decodeSamples(const uint8_t* data, size_t size) {
    const uint8_t mode = size > 0 ? data[0] : 0;
    const int variant = mode & 1;
    const int bits = (mode & 2) ? 8 : 16;
    const int channels = (mode & 4) ? 2 : 1;
    static const uint32_t kRates[] = {8000, 22050, 44100, 96000};
    const uint32_t rate = kRates[(mode >> 3) & 3];
    // Enough samples, for some inputs, to slide the history window more than once.
    const int samples = (mode & 32) ? 3 * jq::WaveModel::kHistory * channels + 1000 : 4096;
    jq::MemorySource src(data + (size > 0), size - (size > 0));
    jq::RangeDecoder d;
    d.start(src);
    jq::WaveModel model(bits, channels, rate, variant);
    if (model.start(d) < 0) return;
    for (int i = 0; i < samples; ++i) {
        int32_t value = 0;
        if (model.readSample(value) < 0) break;
    }
    model.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    decodeSamples(data, size);
    return 0;
}

#ifdef JQ_STANDALONE_FUZZ
int main(int argc, char** argv) {
    return jq::runStandaloneFuzz(argc, argv, 200, false);
}
#endif
