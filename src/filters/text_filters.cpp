/*
 * Undoes the text transforms a byte at a time, each filter pulling from the stage below it. What a
 * call reads ahead or still owes is kept in the filter for the next call.
 */
#include "filters/text_filters.h"

namespace jq {

namespace {

// The bulk read of a filter: its own readByte, called directly, n times.
template <class Filter>
ErrorCode readEach(Filter& f, uint8_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int b;
        ErrorCode e = f.Filter::readByte(b);
        if (e < 0) return e;
        dst[i] = static_cast<uint8_t>(b);
    }
    return kOk;
}

}  // namespace

ErrorCode CapitalFilter::readByte(int& out) {
    int v;
    ErrorCode e = source_->readByte(v);
    if (e < 0) return e;
    // 0xFF is an escape: followed by 97 ('a') it gives 65 ('A'), and a doubled 0xFF stands for one
    // literal 0xFF.
    if (v == 0xFF) {
        int w;
        e = source_->readByte(w);
        if (e < 0) return e;
        v = w == 0xFF ? 0xFF : (w - 32) & 0xFF;
    }
    out = v;
    return kOk;
}

ErrorCode PunctuationFilter::readSource(int& v) {
    // At most one of the two pointers is set, by the constructor used.
    if (lineBreaks_) return lineBreaks_->LineBreakFilter::readByte(v);
    if (capitals_) return capitals_->CapitalFilter::readByte(v);
    return source_->readByte(v);
}

ErrorCode PunctuationFilter::readByte(int& out) {
    if (pendingError_ < 0) return pendingError_;
    // A byte read ahead is tested like a fresh one, so of two spaces before a comma the first goes
    // out and the second is dropped.
    int v = pendingByte_;
    pendingByte_ = -1;
    if (v < 0) {
        ErrorCode e = readSource(v);
        if (e < 0) return e;
    }
    if (v == 32) {
        int next;
        ErrorCode e = readSource(next);
        if (e < 0) {
            // The space itself is good; the read ahead may have run past the end of the block.
            // The error comes with the next byte.
            pendingError_ = e;
        } else if (next == '.' || next == ',' || next == ';' || next == ':') {
            v = next;  // the inserted space is dropped
        } else {
            pendingByte_ = next;
        }
    }
    out = v;
    return kOk;
}

ErrorCode LineBreakFilter::readByte(int& out) {
    // The previous call delivered the 13 of a restored break; its 10 follows without a source
    // read, as the line state has already counted the break.
    if (state_.pendingFeed) {
        state_.pendingFeed = 0;
        out = 10;
        return kOk;
    }
    int v;  // the source's coded bits come first
    ErrorCode e = capitals_ ? capitals_->CapitalFilter::readByte(v) : source_->readByte(v);
    if (e < 0) return e;
    int d = 0;
    // A space at column 50 after a full stop, with an earlier space in the line, gives context 9 +
    // 64 + 128 = 201.
    int x = state_.context(v);
    if (x != LineBreakState::kNoDecision) {
        d = coder_->decodeBinary(state_.keep[x], state_.wrap[x]);
        state_.adapt(x, d);
    }
    out = state_.deliver(v, d);
    return kOk;
}

ErrorCode LineBreakFilter::read(uint8_t* dst, size_t n) {
    return readEach(*this, dst, n);
}

ErrorCode PunctuationFilter::read(uint8_t* dst, size_t n) {
    return readEach(*this, dst, n);
}

DecodeStage* stackTextFilters(DecodeStage* source, int filter, int method) {
    bool lineBreaks = (filter == 17 || filter == 18) && method == 3;
    if (filter == 17) {
        auto* capitals = new CapitalFilter(source);
        // Line breaks sit below punctuation, so their column count includes the inserted spaces
        // that are dropped above.
        if (lineBreaks) return new PunctuationFilter(new LineBreakFilter(capitals));
        return new PunctuationFilter(capitals);
    }
    if (lineBreaks) return new LineBreakFilter(source);
    return source;
}

}  // namespace jq
