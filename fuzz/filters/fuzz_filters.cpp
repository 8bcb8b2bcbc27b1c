// Fuzz target: every filter over arbitrary bytes. The first byte picks the filter (executable,
// delta at distances 1 to 9, the text filters of filters 17 and 18 over a range decoder of the
// input), the next four the file lengths given to the executable filter; the rest is the source.
// The source ends with an error, after which each filter must keep returning it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "coder/range_decoder.h"
#include "filters/delta_filter.h"
#include "filters/exe_filter.h"
#include "filters/text_filters.h"
#include "standalone_driver.h"

namespace {

// Hands out the input, then fails.
class InputStage final : public jq::DecodeStage {
  public:
    InputStage(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    jq::ErrorCode readByte(int& out) override {
        if (pos_ >= size_) return jq::kErrCorruptData;
        out = data_[pos_++];
        return jq::kOk;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint8_t mode = data[0];
    const uint32_t lengths = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 |
                             uint32_t{data[4]} << 24;
    data += 5;
    size -= 5;
    jq::MemorySource coded(data, size);
    jq::RangeDecoder coder;
    coder.start(coded);
    auto* source = new InputStage(data, size);
    jq::ExeFilter* exe = nullptr;
    std::unique_ptr<jq::DecodeStage> top;
    switch (mode % 4) {
        case 0:
            top.reset(exe = new jq::ExeFilter(source));
            break;
        case 1:
            top.reset(new jq::DeltaFilter(source, 1 + (mode >> 2) % 9));
            break;
        default:
            top.reset(jq::stackTextFilters(source, mode % 4 == 2 ? 17 : 18, (mode >> 2) % 4));
            break;
    }
    top->start(coder);
    // Files of lengths taken from the header, cut at the input's end.
    uint32_t left = lengths;
    size_t delivered = 0;
    bool ended = false;
    for (int file = 0; file < 8 && !ended; ++file) {
        const uint32_t length = (left & 0xFF) * 37 + (left >> 8) % 5;
        left = (left >> 3) | (left << 29);
        if (exe) exe->beginFile(length);
        for (uint32_t i = 0; i < length; ++i) {
            int b;
            if (top->readByte(b) < 0) {
                ended = true;
                break;
            }
            if (b < 0 || b > 255) __builtin_trap();
            ++delivered;
        }
    }
    int b;
    if (ended && top->readByte(b) >= 0) __builtin_trap();  // an ended stream stays ended
    if (delivered > 2 * size + 64) __builtin_trap();       // no bytes made up from nothing
    top->finish();
    return 0;
}

#ifdef JQ_STANDALONE_FUZZ
int main(int argc, char** argv) {
    return jq::runStandaloneFuzz(argc, argv, 400, true);
}
#endif
