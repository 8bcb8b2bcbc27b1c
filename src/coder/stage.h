// The stage interface: every method, filter and coder-driven model of a block derives from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coder/error.h"
#include "coder/range_decoder.h"

namespace jq {

// Something that decodes through a RangeDecoder and has a start/finish life: the models of the
// methods and every stage. start allocates, finish releases; neither consumes coded bits unless
// the concrete class says so.
class CoderClient {
  public:
    virtual ~CoderClient() = default;
    virtual ErrorCode start(RangeDecoder& coder) {
        mode_ = coder.mode();
        coder_ = &coder;
        return kOk;
    }
    virtual ErrorCode finish() { return kOk; }
    virtual ErrorCode flush() { return kOk; }

  protected:
    int mode_ = 0;
    RangeDecoder* coder_ = nullptr;
};

// A byte-producing stage of a block's chain. Stages have no end code: the caller knows how
// many bytes each file takes. A negative result means the coded data is corrupt.
class DecodeStage : public CoderClient {
  public:
    virtual ErrorCode readByte(int& out) = 0;

    // Bulk form of readByte; stages with a window override it.
    virtual ErrorCode read(uint8_t* dst, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            int b;
            ErrorCode e = readByte(b);
            if (e < 0) return e;
            dst[i] = static_cast<uint8_t>(b);
        }
        return kOk;
    }
};

// A reversible filter above another stage, which it owns.
class FilterStage : public DecodeStage {
  public:
    explicit FilterStage(DecodeStage* source) : source_(source) {}
    ~FilterStage() override { delete source_; }
    FilterStage(const FilterStage&) = delete;
    FilterStage& operator=(const FilterStage&) = delete;

    // Starting the top starts the whole chain, top first, all on one coder.
    ErrorCode start(RangeDecoder& coder) override {
        DecodeStage::start(coder);
        return source_->start(coder);
    }
    // Finishing the top finishes the chain bottom first.
    ErrorCode finish() override {
        ErrorCode e = source_->finish();
        if (e < 0) return e;
        return DecodeStage::finish();
    }
    ErrorCode flush() override { return source_->flush(); }

    DecodeStage* source() const { return source_; }

  protected:
    DecodeStage* source_;
};

}  // namespace jq
