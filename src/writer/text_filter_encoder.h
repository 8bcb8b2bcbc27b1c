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

// Capital escape. The decoder turns 0xFF x into x - 32, so 0xFF itself is coded as FF FF, and an
// upper-case letter may be coded as 0xFF and its lower-case form. That pays where the word then
// looks like its lower-case occurrences: a capital followed by a lower-case letter ("The").
// Runs of capitals ("GNU", ".SH") stay as they are.
class CapitalForward {
  public:
    template <class Out>
    void push(int c, Out&& out) {
        if (held_ >= 0) {
            if (c >= 'a' && c <= 'z') {
                out(0xFF);
                out(held_ + 32);
            } else {
                out(held_);
            }
            held_ = -1;
        }
        if (c >= 'A' && c <= 'Z') {
            held_ = c;
        } else if (c == 0xFF) {
            out(0xFF);
            out(0xFF);
        } else {
            out(c);
        }
    }
    template <class Out>
    void finish(Out&& out) {
        if (held_ >= 0) out(held_);
        held_ = -1;
    }

  private:
    int held_ = -1;
};

// Space before punctuation. The decoder drops one space in front of . , ; and :, so a space that
// really stands there is doubled; elsewhere a space is put in front of punctuation that ends a
// word (after a letter, digit or closing bracket, and followed by a non-alphanumeric byte or the
// end), not in "3.14" or "a.b.c", nor after quotes or markup ("'x'.", "\\-,").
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
            heldAfterWord_ = isAlphanumeric(prev_) || prev_ == ')';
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
        if (heldAfterSpace_ || (heldAfterWord_ && !beforeWord)) out(' ');
        out(held_);
        held_ = -1;
    }
    int held_ = -1;
    bool heldAfterSpace_ = false;
    bool heldAfterWord_ = false;
    int prev_ = -1;
};

// Line breaks after column 40 may become a space and a decision "wrapped" (1); other spaces in
// such places get the decision "kept" (0). A break is wrapped when the next line goes on with
// running text (a letter, digit or opening bracket): such breaks are where a paragraph was
// filled, and the model sees the words on both sides as in an unbroken line. Breaks before blank
// lines, indented lines or markup stay real breaks, and so does the break that ends a line
// starting with a full stop (a formatter request such as ".SH NAME", not running text).
// Each item goes to the sink as (source byte, decision context or LineBreakState::kNoDecision,
// decision); the sink codes the byte first and then the decision with the counts of state() —
// the order the decoder pulls them in — and this class adapts the counts afterwards.
class LineBreakForward {
  public:
    static bool continuesText(int c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '(';
    }

    template <class Sink>
    void push(int c, Sink&& sink) {
        int lead = lineLead_;  // of the line a held break ends
        if (afterBreak_) lineLead_ = c;
        afterBreak_ = c == 10;
        if (held_ == kReturn) {
            if (c == 10) {
                held_ = kReturnFeed;
                return;
            }
            held_ = kNone;
            plain(13, sink);
        } else if (held_ != kNone) {
            release(continuesText(c) && lead != '.', sink);
        }
        if (state_.context(32) != LineBreakState::kNoDecision) {
            if (c == 13 && state_.crlf) {
                held_ = kReturn;
                return;
            }
            if (c == 10 && !state_.crlf) {
                held_ = kFeed;
                return;
            }
        }
        plain(c, sink);
    }
    template <class Sink>
    void finish(Sink&& sink) {
        if (held_ == kReturn) {
            held_ = kNone;
            plain(13, sink);
        } else if (held_ != kNone) {
            release(false, sink);
        }
    }

    LineBreakState& state() { return state_; }

  private:
    enum Held { kNone, kFeed, kReturn, kReturnFeed };

    // A held break that could be coded as a wrapped space.
    template <class Sink>
    void release(bool wrap, Sink& sink) {
        Held h = held_;
        held_ = kNone;
        if (wrap) {
            item(32, 1, sink);                             // delivers 10, or 13 with a 10 owed
            if (h == kReturnFeed) state_.pendingFeed = 0;  // the owed 10 is the text's 10
        } else {
            if (h == kReturnFeed) plain(13, sink);
            plain(10, sink);
        }
    }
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
    Held held_ = kNone;
    int lineLead_ = -1;       // first byte of the current line of the text
    bool afterBreak_ = true;  // the next byte starts a line
};

// The stream a non-method-3 block codes for filter 17: capital escape over the punctuation
// transform. Filter 18 changes nothing without method 3.
std::vector<uint8_t> textFilterForward(const uint8_t* data, size_t n, int filter);

}  // namespace jq
