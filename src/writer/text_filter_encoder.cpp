/*
 * Chains the punctuation stage into the capital stage, byte by byte, for filter 17; input for
 * other filters is copied unchanged.
 */
#include "writer/text_filter_encoder.h"

namespace jq {

std::vector<uint8_t> textFilterForward(const uint8_t* data, size_t n, int filter) {
    std::vector<uint8_t> out;
    if (filter != 17) {
        out.assign(data, data + n);
        return out;
    }
    out.reserve(n + n / 8);
    auto emit = [&out](int b) { out.push_back(static_cast<uint8_t>(b)); };
    CapitalForward capital;
    auto put = [&](int c) { capital.push(c, emit); };
    PunctuationForward punct;
    for (size_t i = 0; i < n; ++i) punct.push(data[i], put);
    // Punctuation finishes first, because its held byte still passes through the capital stage.
    punct.finish(put);
    capital.finish(emit);
    return out;
}

}  // namespace jq
