#include "filters/text_filters.h"

namespace jq {

ErrorCode CapitalFilter::readByte(int& out) {
    int v;
    ErrorCode e = source_->readByte(v);
    if (e < 0) return e;
    if (v == 0xFF) {
        int w;
        e = source_->readByte(w);
        if (e < 0) return e;
        v = w == 0xFF ? 0xFF : (w - 32) & 0xFF;
    }
    out = v;
    return kOk;
}

ErrorCode PunctuationFilter::readByte(int& out) {
    int v = pendingByte_;
    pendingByte_ = -1;
    if (v < 0) {
        ErrorCode e = source_->readByte(v);
        if (e < 0) return e;
    }
    if (v == 32) {
        int next;
        ErrorCode e = source_->readByte(next);
        if (e < 0) return e;
        if (next == '.' || next == ',' || next == ';' || next == ':')
            v = next;  // the inserted space is dropped
        else
            pendingByte_ = next;
    }
    out = v;
    return kOk;
}

ErrorCode LineBreakFilter::readByte(int& out) {
    if (state_.pendingFeed) {
        state_.pendingFeed = 0;
        out = 10;
        return kOk;
    }
    int v;
    ErrorCode e = source_->readByte(v);  // the source's coded bits come first
    if (e < 0) return e;
    int d = 0;
    int x = state_.context(v);
    if (x != LineBreakState::kNoDecision) {
        d = coder_->decodeBinary(state_.keep[x], state_.wrap[x]);
        state_.adapt(x, d);
    }
    out = state_.deliver(v, d);
    return kOk;
}

DecodeStage* stackTextFilters(DecodeStage* source, int filter, int method) {
    DecodeStage* top = source;
    if (filter == 17) top = new CapitalFilter(top);
    if ((filter == 17 || filter == 18) && method == 3) top = new LineBreakFilter(top);
    if (filter == 17) top = new PunctuationFilter(top);
    return top;
}

}  // namespace jq
