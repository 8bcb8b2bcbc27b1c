/*
 * Manages the audio model's storage and starting state, and decodes one run of samples at a time.
 * Starting in either direction allocates the tables and models and gives them the same initial
 * values, which keeps both sides in step. Each decoded run then names a channel and is appended to
 * that channel's window.
 */
#include "methods/audio/wave_model.h"

#include <new>

namespace jq {

namespace {

// Gives null when memory runs out; allocate checks the shared models together after making them.
std::unique_ptr<EscapeModel> makeModel(int symbols) {
    return std::unique_ptr<EscapeModel>(new (std::nothrow) EscapeModel(symbols, 2000, 200, 8000));
}

}  // namespace

// Allocates nothing and accepts any channel count; allocate rejects a bad one when the model is
// started.
WaveModel::WaveModel(int bits, int channels, uint32_t rate, int variant)
    : channels_(channels),
      runLimit_(rate <= 35000 ? 4096 : 8192),
      coefScale_(bits == 8 ? 128 : 256),
      coefShift_(bits == 8 ? 7 : 8),
      variant_(variant) {}

WaveModel::~WaveModel() {
    finish();
}

ErrorCode WaveModel::allocate() {
    if (channels_ < 1 || channels_ > 2) return kErrCorruptData;
    // Room for the history plus two runs of the greatest length: at a rate of 22050 that is
    // kHistory + 8192 values.
    const size_t windowSize = kHistory + 2 * static_cast<size_t>(runLimit_);
    for (int ch = 0; ch < channels_; ++ch) {
        Channel& c = channel_[ch];
        c.samples.reset(new (std::nothrow) int32_t[windowSize]);
        // An early return leaves earlier allocations in place; finish or the destructor releases
        // them.
        if (!c.samples) return kErrOutOfMemory;
        for (int i = 0; i < kCoders; ++i) {
            // Coder i sends i low bits uniformly. Its escape threshold stays at 4096 up to shift 8
            // and doubles with each further one, so shift 9 gives 8192.
            const int e = ResidualCoder::escapeFor(i);
            c.coefModels[i].reset(new (std::nothrow) EscapeModel(4096, 2000, 200, 8000));
            c.lowCoders[i].reset(new (std::nothrow) ResidualCoder(i, e));
            c.midCoders[i].reset(new (std::nothrow) ResidualCoder(i, e));
            c.highCoders[i].reset(new (std::nothrow) ResidualCoder(i, e));
            c.fixedCoders[i].reset(new (std::nothrow) ResidualCoder(i, e));
            if (!c.coefModels[i] || !c.lowCoders[i] || !c.midCoders[i] || !c.highCoders[i] ||
                !c.fixedCoders[i])
                return kErrOutOfMemory;
        }
    }
    runLengthModel_ = makeModel(runLimit_ / kGroup);
    modeModel_ = makeModel(16);
    orderStepModel_ = makeModel(4);
    coderStepModel_ = makeModel(16);
    shiftModel_ = makeModel(16);
    lpcOrderModel_ = makeModel(128);
    scratch_.reset(new (std::nothrow) int32_t[kLookback + static_cast<size_t>(runLimit_)]);
    if (!runLengthModel_ || !modeModel_ || !orderStepModel_ || !coderStepModel_ || !shiftModel_ ||
        !lpcOrderModel_ || !scratch_)
        return kErrOutOfMemory;
    return kOk;
}

// startModel is a generic callable because it must take both ResidualCoder and EscapeModel;
// decoding and encoding differ in nothing else here.
template <class Start>
ErrorCode WaveModel::reset(Start startModel) {
    ErrorCode e = allocate();
    if (e < 0) return e;
    nextChannel_ = 0;
    lastOrder_ = lastFixedCoder_ = lastLpcCoder_ = 1;
    for (int i = 0; i < LpcPart::kMaxOrder; ++i) positiveCounts_[i] = negativeCounts_[i] = 1;
    const size_t windowSize = kHistory + 2 * static_cast<size_t>(runLimit_);
    for (int ch = 0; ch < channels_; ++ch) {
        Channel& c = channel_[ch];
        // The array comes from new uninitialised, so it is zeroed to give the first run a fixed
        // history.
        std::fill(c.samples.get(), c.samples.get() + windowSize, 0);
        c.decodedCount = c.readCount = 0;
        c.mean = 0;
        for (int32_t& m : c.runMeans) m = 0;
        for (int i = 0; i < kCoders; ++i) {
            for (ResidualCoder* r : {c.lowCoders[i].get(), c.midCoders[i].get(),
                                     c.highCoders[i].get(), c.fixedCoders[i].get()}) {
                if ((e = startModel(*r)) < 0) return e;
            }
            if ((e = startModel(*c.coefModels[i])) < 0) return e;
        }
    }
    for (EscapeModel* m : {runLengthModel_.get(), modeModel_.get(), orderStepModel_.get(),
                           coderStepModel_.get(), shiftModel_.get(), lpcOrderModel_.get()}) {
        if ((e = startModel(*m)) < 0) return e;
    }
    return kOk;
}

// The coder is kept by pointer and not owned, so it must outlive the decodeRun calls.
ErrorCode WaveModel::start(RangeDecoder& coder) {
    coder_ = &coder;
    return reset([&coder](auto& model) { return model.start(coder); });
}

// Sets no coder_, which decodeRun needs.
ErrorCode WaveModel::startEncoding() {
    return reset([](auto& model) { return model.startEncoding(); });
}

// Resetting an empty pointer does nothing, so the destructor may call this again after an explicit
// finish.
ErrorCode WaveModel::finish() {
    for (Channel& c : channel_) {
        c.samples.reset();
        for (int i = 0; i < kCoders; ++i) {
            c.coefModels[i].reset();
            c.lowCoders[i].reset();
            c.midCoders[i].reset();
            c.highCoders[i].reset();
            c.fixedCoders[i].reset();
        }
    }
    runLengthModel_.reset();
    modeModel_.reset();
    orderStepModel_.reset();
    coderStepModel_.reset();
    shiftModel_.reset();
    lpcOrderModel_.reset();
    scratch_.reset();
    return kOk;
}

ErrorCode WaveModel::decodeRun() {
    RangeDecoder& c = *coder_;
    ErrorCode e = codeRunHeader<false>(c, plan_);
    if (e < 0) return e;
    Channel& chan = channel_[plan_.channel];
    const int start = chan.decodedCount;
    // The header counts in groups of kGroup samples. The sum must be checked before the body is
    // decoded, since the body is written into the window from start on.
    const int n = kGroup * plan_.units;
    // A compressor never lets a channel's undelivered samples outgrow its window.
    if (start + n > 2 * runLimit_) return kErrCorruptData;
    e = codeRunBody<false>(c, plan_, chan.window() + start);
    if (e < 0) return e;
    // Raised once the whole body has decoded, so a failed run is not counted, although the models
    // may already have adapted to part of it.
    chan.decodedCount = start + n;
    return kOk;
}

}  // namespace jq
