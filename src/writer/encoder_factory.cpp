/*
 * Builds the chain of stages that codes a block: one method encoder at the bottom and, where the
 * block's filter needs it, one forward transform that owns it and becomes the new top. Plain bytes
 * enter the top stage through write, are transformed into a gathering buffer and go from there to
 * the stage below. File starts and the range encoder are handed down the same way. At the end a
 * transform first releases what it still holds back, and only then finishes the stage below.
 */
#include "writer/encoder_factory.h"

#include "extract/stage_factory.h"

#include <utility>
#include <vector>

#include "writer/context_encoder.h"
#include "writer/filter_transforms.h"
#include "writer/lz2_encoder.h"
#include "writer/lz_encoder.h"
#include "writer/text_filter_encoder.h"

namespace jq {

namespace {

// A forward transform in front of the stage below it, which it owns. The transformed bytes are
// gathered per write call and passed on.
class ForwardStage : public EncodeStage {
  public:
    explicit ForwardStage(std::unique_ptr<EncodeStage> below) : below_(std::move(below)) {}
    ErrorCode start(RangeEncoder& coder) override {
        EncodeStage::start(coder);
        return below_->start(coder);
    }
    ErrorCode beginFile(uint64_t length) override { return below_->beginFile(length); }

  protected:
    // Hands the gathered bytes down and empties the buffer, even when the write failed. A
    // transform may hold back all it was given, so an empty buffer counts as success and the stage
    // below is not called.
    ErrorCode pass() {
        ErrorCode e = out_.empty() ? kOk : below_->write(out_.data(), out_.size());
        out_.clear();
        return e;
    }
    std::unique_ptr<EncodeStage> below_;
    std::vector<uint8_t> out_;
};

// Needs the file boundaries itself, because operands are converted with the position and length of
// the file they lie in.
class ExeForwardStage final : public ForwardStage {
  public:
    using ForwardStage::ForwardStage;
    ErrorCode beginFile(uint64_t length) override {
        exe_.beginFile(length);
        return below_->beginFile(length);
    }
    ErrorCode write(const uint8_t* data, size_t n) override {
        // An operand split between two write calls waits in exe_, so the output of one call can be
        // shorter than its input or empty.
        exe_.put(data, n, out_);
        return pass();
    }
    ErrorCode finish() override {
        // A block that ends inside an operand still yields four bytes for it: after two operand
        // bytes, two fillers follow. They must reach the stage below before its own finish.
        exe_.finish(out_);
        ErrorCode e = pass();
        return e < 0 ? e : below_->finish();
    }

  private:
    ExeForward exe_;
};

class DeltaForwardStage final : public ForwardStage {
  public:
    DeltaForwardStage(std::unique_ptr<EncodeStage> below, int distance)
        : ForwardStage(std::move(below)), delta_(distance) {}
    ErrorCode write(const uint8_t* data, size_t n) override {
        // The input is const, so it is copied first and transformed in place. The history in
        // delta_ runs on across write calls and file starts.
        out_.assign(data, data + n);
        delta_.apply(out_.data(), out_.size());
        return pass();
    }
    // Each byte in gives one byte out at once, so there is nothing to flush here.
    ErrorCode finish() override { return below_->finish(); }

  private:
    DeltaForward delta_;
};

// Filter 17 above methods 0 to 2: the punctuation transform, then the capital escape.
class TextForwardStage final : public ForwardStage {
  public:
    using ForwardStage::ForwardStage;
    ErrorCode write(const uint8_t* data, size_t n) override {
        for (size_t i = 0; i < n; ++i) punctuation_.push(data[i], Put{this});
        return pass();
    }
    ErrorCode finish() override {
        // The order matters: the punctuation transform may still push characters into the capital
        // escape, which can therefore be flushed only afterwards.
        punctuation_.finish(Put{this});
        capital_.finish(Emit{this});
        ErrorCode e = pass();
        return e < 0 ? e : below_->finish();
    }

  private:
    struct Emit {
        TextForwardStage* stage;
        void operator()(int b) const { stage->out_.push_back(static_cast<uint8_t>(b)); }
    };
    // Links the two transforms: what the punctuation transform gives out goes into the capital
    // escape, whose output Emit gathers in out_.
    struct Put {
        TextForwardStage* stage;
        void operator()(int c) const { stage->capital_.push(c, Emit{stage}); }
    };
    PunctuationForward punctuation_;
    CapitalForward capital_;
};

}  // namespace

std::unique_ptr<EncodeStage> makeLz1Encoder(int tableSize, int bufferSize) {
    return std::make_unique<LzEncoder>(tableSize, bufferSize);
}

std::unique_ptr<EncodeStage> makeMethodEncoder(const BlockEntry& block) {
    switch (block.method) {
        case kMethodStored:
            return std::make_unique<StoredEncoder>();
        case kMethodLz1:
            return makeLz1Encoder(block.tableSize, block.bufferSize);
        case kMethodLz2:
            return std::make_unique<Lz2Encoder>(block.tableSize, block.bufferSize);
        case kMethodContext: {
            // The text filters' transforms over method 3 work hand in hand with the model.
            const int filter = effectiveFilter(block.type, block.filter);
            // Only the text filters are passed to the model. Any other filter is given as 0 here,
            // since makeEncoderChain adds those as stages of their own.
            const bool text = filter == kFilterText || filter == kFilterLineBreaks;
            return std::make_unique<ContextModelEncoder>(
                static_cast<uint32_t>(block.modelSize), static_cast<uint32_t>(block.bufferSize),
                block.type == 4 || block.type == 5, text ? filter : 0);
        }
        default:
            return nullptr;
    }
}

int effectiveFilter(int type, int filter) {
    // A negative result means that the type implies no filter. Zero is a forced choice too: it
    // overrides the block table's filter.
    const int forced = filterForType(type);
    return forced >= 0 ? forced : filter;
}

ErrorCode makeEncoderChain(const BlockEntry& block, std::unique_ptr<EncodeStage>& top,
                           const char*& why) {
    top = makeMethodEncoder(block);
    if (!top) {
        why = "this writer has no encoder for the block's method";
        return kErrWriterInput;
    }
    // Wrapped in the reverse of the order the decoder stacks the inverse stages: the stage the
    // decoder puts on top sees the plain bytes first here.
    const int filter = effectiveFilter(block.type, block.filter);
    if (filter == kFilterExe) {
        top = std::make_unique<ExeForwardStage>(std::move(top));
    } else if (filter >= kFilterDeltaFirst && filter <= kFilterDeltaLast) {
        // The distance is the filter number less one, so filter 2 takes the difference from the
        // previous byte and filter 10 from the byte nine places back.
        top = std::make_unique<DeltaForwardStage>(std::move(top), filter - 1);
    } else if (filter == kFilterText && block.method != kMethodContext) {
        // Over method 3 the encoder already received this filter, and a stage here would apply the
        // transform twice.
        top = std::make_unique<TextForwardStage>(std::move(top));
    }
    // Filters 0 and 11 to 16 add no stage; 18 adds one only over method 3, inside its encoder.
    return kOk;
}

}  // namespace jq
