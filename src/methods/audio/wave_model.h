// WaveModel: the sample model of the audio method.
//
// Samples come in runs of 64 to runLimit values of one channel; the coded data names the channel
// of every run (for stereo) and its length. A sample is a prediction from earlier samples of its
// channel plus a residual from one of the ResidualCoders. Two variants:
//  - fixed (block method 0): every 64-sample group uses one of four polynomial predictors;
//  - LPC (other methods): a run is split into 1 to 4 parts, each with its own linear-prediction
//    coefficients over either the samples minus a running mean or the sample differences.
// All sample arithmetic is 32-bit and wraps.
//
// The decisions of a run are written once (codeRun<kEncode>) and run by the decoder and the
// compressor alike; the compressor fills a RunPlan with its choices and the samples, the decoder
// gets both back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "coder/error.h"
#include "coder/escape_model.h"
#include "coder/range_decoder.h"
#include "coder/range_encoder.h"
#include "methods/audio/residual_coder.h"

namespace jq {

// The choices that shape one run (besides its samples).
struct LpcPart {
    static constexpr int kMaxOrder = 44;
    int order = 0;
    int shift = 0;                 // coefficient shift of the first six coefficients
    int32_t coef[kMaxOrder] = {};  // fixed point with coefShift fraction bits
    int coder[8] = {};             // residual coder index of each sub-part
};

struct RunPlan {
    int channel = 0;
    int units = 1;  // run length in 64-sample groups: 1 to runLimit / 64
    // Fixed variant: the predictor order and coder index of each group.
    uint8_t order[128] = {};
    uint8_t coder[128] = {};
    // LPC variant.
    int mode = 0;  // 0 to 5 on the samples minus the mean, 6 to 11 on the differences
    LpcPart parts[4];
};

class WaveModel {
  public:
    static constexpr int kHistory = 8192;
    static constexpr int kGroup = 64;
    static constexpr int kMaxCoder = 10;
    static constexpr int kCoders = 11;
    // How far back a run's scratch arrays are read (the highest LPC order), rounded up.
    static constexpr int kLookback = 48;

    // bits: bits per sample (8, anything else counts as 16); channels: 1 or 2.
    WaveModel(int bits, int channels, uint32_t rate, int variant);
    ~WaveModel();
    WaveModel(const WaveModel&) = delete;
    WaveModel& operator=(const WaveModel&) = delete;

    // Decoding: allocates and resets everything; consumes no coded bits.
    ErrorCode start(RangeDecoder& coder);
    // Encoding: the same reset, for codeRun<true>.
    ErrorCode startEncoding();
    ErrorCode finish();

    // The next sample, channel after channel in interleaved order.
    ErrorCode readSample(int32_t& value) {
        const int ch = nextChannel_;
        Channel& c = channel_[ch];
        while (c.decodedCount == 0) {
            ErrorCode e = decodeRun();
            if (e < 0) return e;
        }
        int32_t* w = c.window();
        value = w[c.readCount++];
        if (c.readCount == c.decodedCount) {
            // The last kHistory samples become the history of the next window.
            std::copy(w + c.decodedCount - kHistory, w + c.decodedCount, w - kHistory);
            c.readCount = c.decodedCount = 0;
        }
        nextChannel_ = nextChannel_ + 1 == channels_ ? 0 : nextChannel_ + 1;
        return kOk;
    }

    // One run, both directions. s points at the run's first sample of channel plan.channel, with
    // at least kLookback + 1 samples of that channel's history before it. Encoding codes the
    // plan and the samples at s[0 .. n - 1]; decoding fills both.
    template <bool kEncode, class Coder>
    ErrorCode codeRunHeader(Coder& c, RunPlan& plan);
    template <bool kEncode, class Coder>
    ErrorCode codeRunBody(Coder& c, RunPlan& plan, int32_t* s);

    int channels() const { return channels_; }
    int runLimit() const { return runLimit_; }
    int coefShift() const { return coefShift_; }
    int variant() const { return variant_; }
    int32_t mean(int ch) const { return channel_[ch].mean; }
    // Residual coders, for the compressor's limits.
    const ResidualCoder& lowCoder(int ch, int i) const { return *channel_[ch].lowCoders[i]; }
    const ResidualCoder& midCoder(int ch, int i) const { return *channel_[ch].midCoders[i]; }
    const ResidualCoder& highCoder(int ch, int i) const { return *channel_[ch].highCoders[i]; }
    const ResidualCoder& fixedCoder(int ch, int i) const { return *channel_[ch].fixedCoders[i]; }
    int lastOrder() const { return lastOrder_; }
    int lastFixedCoder() const { return lastFixedCoder_; }
    int lastLpcCoder() const { return lastLpcCoder_; }

  private:
    struct Channel {
        std::unique_ptr<int32_t[]> samples;  // kHistory history values, then the window
        int decodedCount = 0;
        int readCount = 0;
        int32_t mean = 0;
        int32_t runMeans[4] = {};
        std::unique_ptr<EscapeModel> coefModels[kCoders];
        std::unique_ptr<ResidualCoder> lowCoders[kCoders], midCoders[kCoders], highCoders[kCoders],
            fixedCoders[kCoders];
        int32_t* window() { return samples.get() + kHistory; }
    };

    ErrorCode allocate();
    template <class Start>
    ErrorCode reset(Start startModel);
    ErrorCode decodeRun();

    template <bool kEncode, class Coder>
    ErrorCode codeFixedRun(Coder& c, RunPlan& plan, int32_t* s);
    template <bool kEncode, class Coder>
    ErrorCode codeLpcRun(Coder& c, RunPlan& plan, int32_t* s);
    template <bool kEncode, class Coder>
    ErrorCode codeLpcPart(Coder& c, int ch, LpcPart& part, int32_t* x, int len);

    int channels_;
    int runLimit_;
    int coefScale_;
    int coefShift_;
    int variant_;

    Channel channel_[2];
    int nextChannel_ = 0;
    std::unique_ptr<EscapeModel> runLengthModel_, modeModel_, orderStepModel_, coderStepModel_,
        shiftModel_, lpcOrderModel_;
    int32_t positiveCounts_[LpcPart::kMaxOrder] = {};
    int32_t negativeCounts_[LpcPart::kMaxOrder] = {};
    int lastOrder_ = 1;
    int lastFixedCoder_ = 1;
    int lastLpcCoder_ = 1;
    // Scratch of the LPC variant: kLookback values before the run, then the run.
    std::unique_ptr<int32_t[]> scratch_;
    RunPlan plan_;  // the decoder's
    RangeDecoder* coder_ = nullptr;
};

}  // namespace jq

#include "methods/audio/wave_model_impl.h"
