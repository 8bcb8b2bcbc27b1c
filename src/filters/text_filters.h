// The three text filters (filters 17 and 18), each undoing one transform the compressor applied
// to plain text:
//   CapitalFilter      an upper-case letter was coded as 0xFF and its lower-case form;
//   LineBreakFilter    a line break after column 40 was coded as a space plus a two-way decision
//                      on the block's range decoder (only above method 3);
//   PunctuationFilter  a space was put before . , ; and :.
// Filter 17 stacks method, CapitalFilter, LineBreakFilter (method 3 only), PunctuationFilter;
// filter 18 stacks method and LineBreakFilter (method 3 only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "coder/stage.h"

namespace jq {

// A filter built over the filter stacked below it in the usual order (method, capitals, line
// breaks, punctuation; stackTextFilters builds them so) reads it through a direct call, any
// other source through the stage interface; the top of the stack reads in bulk the same way.

class CapitalFilter final : public FilterStage {
  public:
    explicit CapitalFilter(DecodeStage* source) : FilterStage(source) {}
    ErrorCode readByte(int& out) override;
};

// The line state and the decision counts of the line-break transform. The decoder and the
// writer's forward transform both run these steps, so they adapt identically.
struct LineBreakState {
    int crlf = 0;         // restored breaks are delivered as 13, 10
    int pendingFeed = 0;  // a 10 is owed to the next read
    int lastByte = 0;
    int spaceInLine = 0;
    int column = 0;
    uint16_t keep[256];
    uint16_t wrap[256];

    LineBreakState() {
        for (int i = 0; i < 256; ++i) keep[i] = wrap[i] = 1;
    }

    static constexpr int kNoDecision = -1;

    // The decision context for a byte v from the source, or kNoDecision when v costs none:
    // only a space after column 40 that does not follow another space is a candidate break.
    int context(int v) const {
        if (v != 32 || column <= 40 || lastByte == 32) return kNoDecision;
        int x = column - 41 < 63 ? column - 41 : 63;
        if (lastByte == 46) x += 64;
        if (spaceInLine) x += 128;
        return x;
    }

    // Counts the outcome d of decision context x.
    void adapt(int x, int d) {
        if (d)
            wrap[x] = static_cast<uint16_t>(wrap[x] + 3);
        else
            keep[x] = static_cast<uint16_t>(keep[x] + 3);
        if (keep[x] + wrap[x] > 2000) {
            keep[x] = static_cast<uint16_t>((keep[x] + 1) / 2);
            wrap[x] = static_cast<uint16_t>((wrap[x] + 1) / 2);
        }
    }

    // Advances the line state over source byte v with decision d (0 when none was coded) and
    // returns the byte delivered now.
    int deliver(int v, int d) {
        if (d) {
            v = 10;
            if (crlf) pendingFeed = 1;
        }
        if (v == 10 && lastByte == 13) crlf = 1;
        lastByte = v;
        column += 1;
        if (v == 32) {
            spaceInLine = 1;
        } else if (v == 10) {
            spaceInLine = 0;
            column = 0;
            if (pendingFeed) v = 13;
        }
        return v;
    }
};

class LineBreakFilter final : public FilterStage {
  public:
    explicit LineBreakFilter(DecodeStage* source) : FilterStage(source) {}
    explicit LineBreakFilter(CapitalFilter* source) : FilterStage(source), capitals_(source) {}
    ErrorCode readByte(int& out) override;
    ErrorCode read(uint8_t* dst, size_t n) override;

    const LineBreakState& state() const { return state_; }

  private:
    CapitalFilter* capitals_ = nullptr;
    LineBreakState state_;
};

class PunctuationFilter final : public FilterStage {
  public:
    explicit PunctuationFilter(DecodeStage* source) : FilterStage(source) {}
    explicit PunctuationFilter(LineBreakFilter* source)
        : FilterStage(source), lineBreaks_(source) {}
    explicit PunctuationFilter(CapitalFilter* source) : FilterStage(source), capitals_(source) {}
    ErrorCode readByte(int& out) override;
    ErrorCode read(uint8_t* dst, size_t n) override;

  private:
    ErrorCode readSource(int& v);

    LineBreakFilter* lineBreaks_ = nullptr;
    CapitalFilter* capitals_ = nullptr;
    int pendingByte_ = -1;
    ErrorCode pendingError_ = kOk;  // of a read ahead after a space
};

// Wraps source in the text filters of filter (17 or 18) for a block of the given method, as the
// block decoder stacks them. Returns source itself when the filter adds no stage.
DecodeStage* stackTextFilters(DecodeStage* source, int filter, int method);

}  // namespace jq
