// The parts of a WAV file the audio method reads: chunk identifiers and the "fmt " fields.
#pragma once

#include <cstdint>
#include <cstring>

namespace jq {

inline uint32_t waveLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline bool isChunk(const uint8_t* header, const char (&id)[5]) {
    return std::memcmp(header, id, 4) == 0;
}

// The format of the samples: the defaults hold for a file without a "fmt " chunk; a "fmt " body
// too short for a field leaves that field as it was.
struct WaveFormat {
    static constexpr size_t kFieldBytes = 16;  // the body bytes that hold the three fields

    int channels = 1;
    uint32_t rate = 22050;
    int bits = 16;

    void read(const uint8_t* body, uint32_t size) {
        if (size >= 4) channels = body[2] | body[3] << 8;
        if (size >= 8) rate = waveLe32(body + 4);
        if (size >= 16) bits = body[14] | body[15] << 8;
    }
    // Bytes of the "data" chunk per sample: 1 for 8 bits, 2 for everything else.
    int sampleBytes() const { return bits == 8 ? 1 : 2; }
};

}  // namespace jq
