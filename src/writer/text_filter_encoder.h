// Forward transforms of the text filters (17 and 18): what the compressor does to plain text so
// that the decoder's CapitalFilter, LineBreakFilter and PunctuationFilter restore it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/text_filters.h"

namespace jq {

inline bool isPunctuation(int c) {
    return c == '.' || c == ',' || c == ';' || c == ':';
}
inline bool isAlphanumeric(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Capital escape: A-Z become 0xFF and the lower-case letter; 0xFF itself becomes FF FF.
template <class Out>
void capitalForward(int c, Out&& out) {
    if (c >= 'A' && c <= 'Z') {
        out(0xFF);
        out(c + 32);
    } else if (c == 0xFF) {
        out(0xFF);
        out(0xFF);
    } else {
        out(c);
    }
}

// Space before punctuation. The decoder drops one space in front of . , ; and :, so a space that
// really stands there is doubled; elsewhere a space is put in front of punctuation that ends a
// word (followed by a non-alphanumeric byte or the end), not in "3.14" or "a.b.c".
class PunctuationForward {
  public:
    template <class Out>
    void push(int c, Out&& out) {
        if (held_ >= 0) {
            emitHeld(isAlphanumeric(c), out);
        }
        if (isPunctuation(c)) {
            held_ = c;
            heldAfterSpace_ = prev_ == ' ';
        } else {
            out(c);
        }
        prev_ = c;
    }
    template <class Out>
    void finish(Out&& out) {
        if (held_ >= 0) emitHeld(false, out);
    }

  private:
    template <class Out>
    void emitHeld(bool beforeWord, Out& out) {
        if (heldAfterSpace_ || !beforeWord) out(' ');
        out(held_);
        held_ = -1;
    }
    int held_ = -1;
    bool heldAfterSpace_ = false;
    int prev_ = -1;
};

// Line breaks after column 40 become a space and a decision "wrapped" (1); other spaces in such
// places get the decision "kept" (0). Each item goes to the sink as (source byte, decision
// context or LineBreakState::kNoDecision, decision); the sink codes the byte first and then the
// decision with the counts of state(), and calls adapt — the order the decoder pulls them in.
class LineBreakForward {
  public:
    template <class Sink>
    void push(int c, Sink&& sink) {
        if (heldReturn_) {
            heldReturn_ = false;
            if (c == 10) {
                item(32, 1, sink);  // delivers 13 now and the owed 10 on the next read
                state_.pendingFeed = 0;
                return;
            }
            plain(13, sink);
        }
        if (c == 13 && state_.crlf && state_.context(32) != LineBreakState::kNoDecision) {
            heldReturn_ = true;
            return;
        }
        if (c == 10 && !state_.crlf && state_.context(32) != LineBreakState::kNoDecision) {
            item(32, 1, sink);
            return;
        }
        plain(c, sink);
    }
    template <class Sink>
    void finish(Sink&& sink) {
        if (heldReturn_) {
            heldReturn_ = false;
            plain(13, sink);
        }
    }

    LineBreakState& state() { return state_; }

  private:
    template <class Sink>
    void plain(int c, Sink& sink) {
        item(c, 0, sink);
    }
    template <class Sink>
    void item(int v, int d, Sink& sink) {
        int x = state_.context(v);
        sink(v, x, d);
        if (x != LineBreakState::kNoDecision) state_.adapt(x, d);
        state_.deliver(v, d);
    }

    LineBreakState state_;
    bool heldReturn_ = false;
};

// The stream a non-method-3 block codes for filter 17: capital escape over the punctuation
// transform. Filter 18 changes nothing without method 3.
std::vector<uint8_t> textFilterForward(const uint8_t* data, size_t n, int filter);

}  // namespace jq
