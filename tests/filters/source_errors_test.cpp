// A failed read of a filter's source ends the stream: every filter returns the error instead of
// a byte made up from it, and keeps returning it. Bytes that were read before the failure still
// come out, including a space the punctuation filter holds while it looks one byte ahead.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "filters/delta_filter.h"
#include "filters/exe_filter.h"
#include "filters/text_filters.h"
#include "memory_stage.h"

namespace jq {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(FilterSourceErrors, TheStreamEndsWithTheSourcesError) {
    using Make = std::function<DecodeStage*(DecodeStage*)>;
    const Make exe = [](DecodeStage* s) {
        auto* f = new ExeFilter(s);
        f->beginFile(1u << 20);
        return f;
    };
    const Make delta = [](DecodeStage* s) { return new DeltaFilter(s, 2); };
    const Make capital = [](DecodeStage* s) { return new CapitalFilter(s); };
    const Make punctuation = [](DecodeStage* s) { return new PunctuationFilter(s); };
    const Make lineBreaks = [](DecodeStage* s) { return new LineBreakFilter(s); };
    struct Case {
        const char* what;
        Make make;
        Bytes coded;  // the source fails after these
        Bytes good;   // what comes out before the error
    } cases[] = {
        {"exe, plain bytes", exe, {0x90, 0x55}, {0x90, 0x55}},
        {"exe, opcode without operand", exe, {0x90, 0xE8}, {0x90, 0xE8}},
        // The operand bytes read before the failure come out; the others do not.
        {"exe, half an operand", exe, {0xE8, 0x34, 0x12}, {0xE8, 0x34, 0x12}},
        {"exe, conditional jump", exe, {0x0F, 0x85, 0x01}, {0x0F, 0x85, 0x01}},
        {"exe, after 0F", exe, {0x0F}, {0x0F}},
        {"delta", delta, {1, 2, 3}, {1, 2, 4}},
        {"capital, escape without its letter", capital, {0x61, 0xFF}, {0x61}},
        {"punctuation, space at the end", punctuation, {0x61, 0x20}, {0x61, 0x20}},
        {"punctuation, joined", punctuation, {0x20, 0x2E}, {0x2E}},
        {"line breaks", lineBreaks, {0x41, 0x42}, {0x41, 0x42}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DecodeStage> f(c.make(new MemoryStage(c.coded)));
        Bytes got;
        ErrorCode e = kOk;
        for (size_t i = 0; i < c.good.size() + 8 && e == kOk; ++i) {
            int b = -1;
            e = f->readByte(b);
            if (e == kOk) got.push_back(static_cast<uint8_t>(b));
        }
        EXPECT_EQ(got, c.good) << c.what;
        EXPECT_EQ(e, kErrCorruptData) << c.what;
        // It stays ended, through the bulk read too.
        int b;
        EXPECT_EQ(f->readByte(b), kErrCorruptData) << c.what;
        uint8_t chunk[64];
        EXPECT_EQ(f->read(chunk, sizeof chunk), kErrCorruptData) << c.what;
    }
}

}  // namespace
}  // namespace jq
