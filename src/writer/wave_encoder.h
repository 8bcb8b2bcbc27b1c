// The writing side of audio blocks (types 7 and 8): each WAV file coded on its own.
//
// The RIFF header and the chunks before the samples go out as plain bytes, the samples through a
// WaveModel on a range encoder of their own, the bytes after the samples plain again; the
// file's secondSize is the number of stream bytes all that took. Block method 0 chooses a fixed
// polynomial predictor per 64 samples, any other method linear-prediction coefficients per run.
#pragma once

#include <cstdint>
#include <vector>

#include "methods/audio/wave_format.h"
#include "writer/block_encoder.h"

namespace jq {

// Where the pieces of a WAV file lie, as the audio decoder will walk them.
struct WaveLayout {
    WaveFormat format;
    size_t sampleStart = 0;  // offset of the first sample byte
    uint32_t dataSize = 0;   // the "data" chunk's size
    size_t sampleEnd = 0;    // offset after the bytes the samples produce
    size_t sampleCount = 0;  // samples of all channels together
};

// Fills layout when the audio method can carry the file byte for byte; otherwise returns false
// with the reason in why.
bool analyseWave(const uint8_t* file, size_t size, WaveLayout& layout, const char*& why);

class WaveBlockEncoder final : public BlockEncoder {
  public:
    ErrorCode start(SectionSink& sink, const BlockEntry& block, const uint8_t* key) override;
    ErrorCode beginFile(const FileEntry& entry) override;
    ErrorCode write(const uint8_t* data, size_t n) override;
    ErrorCode endFile(FileEntry& entry) override;
    ErrorCode finish() override;

  private:
    SectionSink* sink_ = nullptr;
    int variant_ = 0;
    std::vector<uint8_t> file_;
};

}  // namespace jq
