// The elementary decisions of the audio models, written once for both directions: with kEncode
// the value given is coded, otherwise the value is decoded into it. The models call these, so
// the compressor and the decoder run the very same sequence of decisions and updates.
#pragma once

#include <cstdint>

#include "coder/escape_model.h"
#include "coder/range_decoder.h"
#include "coder/range_encoder.h"

namespace jq::audio {

template <bool kEncode, class Coder>
inline int binary(Coder& c, uint32_t count0, uint32_t count1, int bit) {
    if constexpr (kEncode) {
        c.encodeBinary(count0, count1, bit);
        return bit;
    } else {
        return c.decodeBinary(count0, count1);
    }
}

template <bool kEncode, class Coder>
inline int even(Coder& c, int bit) {
    if constexpr (kEncode) {
        c.encodeEven(bit);
        return bit;
    } else {
        return c.decodeEven();
    }
}

// One of n equally likely values; value must be below n when encoding.
template <bool kEncode, class Coder>
inline uint32_t uniform(Coder& c, uint32_t value, uint32_t n) {
    if constexpr (kEncode) {
        c.encodeUniform(value, n);
        return value;
    } else {
        return c.uniform(n);
    }
}

// A symbol of an EscapeModel, not above highest.
template <bool kEncode, class Coder>
inline ErrorCode symbol(Coder& c, EscapeModel& model, int& value, int highest) {
    if constexpr (kEncode) {
        return model.encode(c, value, highest);
    } else {
        (void)c;
        return model.decode(value, highest);
    }
}

}  // namespace jq::audio
