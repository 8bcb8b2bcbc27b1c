// LzStage: LZ method 1.
//
// A match is coded not as a distance but as the age of an entry in the position table of the
// current order-2 context, plus a length relative to the hint that entry carries. Literals go
// through the LiteralModel. The window keeps the decoded history; when it is nearly full its
// oldest 256 KiB are dropped (slideWindow) and the rest moved down.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "coder/choice_model.h"
#include "coder/escape_model.h"
#include "coder/literal_model.h"
#include "coder/stage.h"
#include "methods/lz/position_table.h"

namespace jq {

class LzStage : public DecodeStage {
  public:
    static constexpr int kContexts = 256;
    static constexpr uint32_t kSlide = 0x40000;        // bytes dropped per slide
    static constexpr uint32_t kMinWindow = 0x80000;    // smaller windows are raised to this
    static constexpr uint32_t kHeadroom = 3000;        // free bytes kept before every step
    static constexpr int kMaxLength = 2 + 255 + 1023;  // longest match
    static constexpr int kLiteralContexts = 2048;
    static constexpr uint32_t kBatch = 0x10000;  // most bytes read() decodes ahead

    LzStage(int tableSize, int bufferSize) : LzStage(tableSize, bufferSize, 2) {}

    ErrorCode start(RangeDecoder& coder) override;
    ErrorCode finish() override;
    ErrorCode readByte(int& out) override;
    ErrorCode read(uint8_t* dst, size_t n) override;

    // Decodes one literal or one match into the window at end_.
    virtual ErrorCode decodeStep();
    // Drops the oldest kSlide bytes from the tables and lowers end_ and next_; readByte then
    // moves the window contents.
    virtual void slideWindow();

    // The order-2 context of the position after b1 (b2 before it): b1, with bit 7 also set by
    // bit 6 of b2.
    static int contextOf(uint8_t b1, uint8_t b2) { return b1 | ((b2 << 1) & 0x80); }
    // Capacity of the index model for tables of the given size: the smallest power of two not
    // below it, 1 for 1 or less.
    static int indexSymbols(int tableSize) {
        int p = 1;
        while (p < tableSize) p <<= 1;
        return p;
    }

    int tableSize() const { return tableSize_; }
    int bufferSize() const { return bufferSize_; }
    int minLength() const { return minLength_; }
    const PositionTable& table(int x) const { return tables_[x]; }
    const EscapeModel& indexModel() const { return indexes_; }
    const uint8_t* window() const { return window_; }
    // Room allocated beyond the window: about an eighth of it, at least one slide.
    static size_t slackFor(uint32_t bufferSize) {
        const size_t eighth = bufferSize / 8 / kSlide * kSlide;
        return eighth > kSlide ? eighth : kSlide;
    }
    uint32_t end() const { return end_; }
    // The bytes start allocates for these parameters (the window and the position tables).
    static uint64_t memoryFor(int tableSize, int bufferSize) {
        const uint32_t window = bufferSize < static_cast<int>(kMinWindow)
                                    ? kMinWindow
                                    : static_cast<uint32_t>(bufferSize);
        return window + slackFor(window) + PositionTableSet::memoryFor(kContexts, tableSize);
    }
    uint32_t next() const { return next_; }

  protected:
    // For a derived method with a larger literal/match choice.
    LzStage(int tableSize, int bufferSize, int choices);

    // Decodes the index and length of a match from table t and updates the entry's hint.
    ErrorCode decodeMatch(PositionTable& t, EscapeModel& indexes, EscapeModel& lengths,
                          uint32_t& src, int& length);
    // Copies length bytes from src to end_, byte by byte where they overlap.
    void copyMatch(uint32_t src, int length) {
        uint8_t* d = window_ + end_;
        const uint8_t* s = window_ + src;
        const uint32_t distance = end_ - src;
        end_ += static_cast<uint32_t>(length);
        if (distance >= static_cast<uint32_t>(length)) {
            std::memcpy(d, s, static_cast<size_t>(length));
        } else {
            for (int i = 0; i < length; ++i) d[i] = s[i];
        }
    }
    // Whether readByte must slide before its next byte, and the slide itself with the move.
    bool windowFull() const { return static_cast<uint32_t>(bufferSize_) <= end_ + kHeadroom; }
    void slideAndMove();

    int tableSize_;
    int bufferSize_;
    int minLength_ = 4;
    LiteralModel literals_;
    EscapeModel lengths_;
    EscapeModel indexes_;
    ChoiceModel choice_;
    PositionTableSet tables_;
    // The window lives at window_ inside a larger allocation of windowCapacity_ bytes, so that most
    // slides only move window_ up; the contents are moved down when the room runs out.
    std::unique_ptr<uint8_t[]> windowStorage_;
    size_t windowCapacity_ = 0;
    uint8_t* window_ = nullptr;
    uint32_t end_ = 0;       // where the next decoded byte goes
    uint32_t next_ = 0;      // the next byte to deliver
    ErrorCode error_ = kOk;  // the first corrupt-data result; every later read returns it
};

}  // namespace jq
