#include "methods/lz/lz_stage.h"

#include <new>

namespace jq {

LzStage::LzStage(int tableSize, int bufferSize, int choices)
    : tableSize_(tableSize),
      bufferSize_(bufferSize),
      literals_(kLiteralContexts),
      lengths_(1024, 1200, 250, 8000),
      indexes_(indexSymbols(tableSize), 1200, 230, 8000),
      choice_(choices, 3) {}

ErrorCode LzStage::start(RangeDecoder& coder) {
    if (bufferSize_ < static_cast<int>(kMinWindow)) bufferSize_ = kMinWindow;
    windowCapacity_ = static_cast<size_t>(bufferSize_) + slackFor(bufferSize_);
    windowStorage_.reset(new (std::nothrow) uint8_t[windowCapacity_]);
    if (!windowStorage_) return kErrOutOfMemory;
    window_ = windowStorage_.get();
    window_[0] = window_[1] = window_[2] = window_[3] = 0;
    end_ = next_ = 4;
    error_ = kOk;
    DecodeStage::start(coder);
    choice_.init(coder);
    ErrorCode e = lengths_.start(coder);
    if (e < 0) return e;
    e = indexes_.start(coder);
    if (e < 0) return e;
    e = literals_.start(coder);
    if (e < 0) return e;
    return tables_.allocate(kContexts, tableSize_);
}

ErrorCode LzStage::finish() {
    ErrorCode result = flush();
    for (CoderClient* m :
         {static_cast<CoderClient*>(&literals_), static_cast<CoderClient*>(&indexes_),
          static_cast<CoderClient*>(&lengths_)}) {
        const ErrorCode e = m->finish();
        if (result >= 0 && e < 0) result = e;
    }
    tables_.release();
    windowStorage_.reset();
    window_ = nullptr;
    return result;
}

void LzStage::slideWindow() {
    tables_.slide(kSlide);
    end_ -= kSlide;
    next_ -= kSlide;
}

// The window's bytes from kSlide on become its start. Where the allocation has room, that is only a
// new start address; otherwise they are moved to the start of the allocation.
void LzStage::slideAndMove() {
    slideWindow();
    uint8_t* const storage = windowStorage_.get();
    const size_t offset = static_cast<size_t>(window_ - storage) + kSlide;
    if (offset + static_cast<size_t>(bufferSize_) <= windowCapacity_) {
        window_ = storage + offset;
    } else {
        std::memmove(storage, storage + offset, static_cast<size_t>(bufferSize_) - kSlide);
        window_ = storage;
    }
}

ErrorCode LzStage::readByte(int& out) {
    if (error_ < 0) return error_;
    if (windowFull()) slideAndMove();
    if (next_ >= end_) {
        const ErrorCode e = decodeStep();
        if (e < 0) return error_ = e;
    }
    out = window_[next_++];
    return kOk;
}

// The same as n calls of readByte. The window can only become full through a step, so the check
// readByte makes before every byte matters only once between two steps; it is made before every
// step here, and before the bytes are handed out. Steps run ahead of the caller by at most kBatch
// bytes, which keeps the bytes not handed out yet above the part a slide drops.
ErrorCode LzStage::read(uint8_t* dst, size_t n) {
    if (error_ < 0) return error_;
    while (n > 0) {
        const uint32_t want = n < kBatch ? static_cast<uint32_t>(n) : kBatch;
        while (end_ - next_ < want) {
            if (windowFull()) slideAndMove();
            const ErrorCode e = decodeStep();
            if (e < 0) return error_ = e;
        }
        if (windowFull()) slideAndMove();
        std::memcpy(dst, window_ + next_, want);
        next_ += want;
        dst += want;
        n -= want;
    }
    return kOk;
}

ErrorCode LzStage::decodeMatch(PositionTable& t, EscapeModel& indexes, EscapeModel& lengths,
                               uint32_t& src, int& length) {
    if (t.filled == 0) return kErrCorruptData;
    int i = 0;
    if (t.filled > 1) {
        const ErrorCode e = indexes.decode(i, t.filled - 1);
        if (e < 0) return e;
        if (i >= t.filled) return kErrCorruptData;
    }
    int n = 0;
    const ErrorCode e = lengths.decode(n, 1023);
    if (e < 0) return e;
    const int entry = t.entry(i);
    length = matchLength(t.hints[entry], n, minLength_);
    t.hints[entry] = hintAfterMatch(length, minLength_);
    src = t.positions[entry];
    return kOk;
}

ErrorCode LzStage::decodeStep() {
    PositionTable& t = tables_[contextOf(window_[end_ - 1], window_[end_ - 2])];
    const int literalContext = literals_.prefetch(window_ + end_);
    if (choice_.decode() != 0) {
        uint32_t src;
        int length;
        const ErrorCode e = decodeMatch(t, indexes_, lengths_, src, length);
        if (e < 0) return e;
        t.push(end_);
        copyMatch(src, length);
        return kOk;
    }
    t.push(end_);
    const ErrorCode e = literals_.decodeLiteral(window_ + end_, literalContext);
    if (e < 0) return e;
    ++end_;
    return kOk;
}

}  // namespace jq
