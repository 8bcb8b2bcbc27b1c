// LZ method-1 encoder: the counterpart of LzStage.
//
// It keeps exactly the state the decoder will have (window positions, slides, position tables
// with their hints, models), so that the table ages and length codes it writes select the bytes
// it means. The match search looks for the entries of the current context's table whose bytes
// continue like the bytes to code (CandidateIndex) and picks by estimated cost in bits, with one
// step of lazy evaluation.
#pragma once

#include <cstdint>
#include <memory>

#include "coder/choice_model.h"
#include "coder/escape_model.h"
#include "coder/literal_model.h"
#include "methods/lz/lz_stage.h"
#include "methods/lz/position_table.h"
#include "writer/candidate_index.h"
#include "writer/encode_stage.h"

namespace jq {

struct LzSearchOptions {
    int maxChain = 16;     // candidates examined per position through the hash chains
    int recentAges = 4;    // the newest entries of a table are always examined
    bool lazy = true;      // try a literal followed by a match at the next position
    int niceLength = 200;  // a match this long ends the search (and needs no lazy check)
};

// A match the encoder could code at some position.
struct LzMatch {
    int age = -1;  // entry age in the table; -1: none
    int length = 0;
    uint32_t cost = 0;  // estimated, 1/256 bit
    int64_t gain = 0;   // estimated bits saved over literals, 1/256 bit
};

class LzEncoder : public EncodeStage {
  public:
    static constexpr uint32_t kLookahead = 4096;

    LzEncoder(int tableSize, int bufferSize, LzSearchOptions options = {})
        : LzEncoder(tableSize, bufferSize, options, 2) {}

    ErrorCode start(RangeEncoder& coder) override;
    ErrorCode write(const uint8_t* data, size_t n) override;
    ErrorCode finish() override;

    // The steps the decoder will decode, coded for the bytes at end_ (which write() has put in
    // place). encodeMatch codes a match from the entry `age` of the current table with `length`.
    ErrorCode encodeLiteral();
    ErrorCode encodeMatch(int age, int length);
    // Puts bytes after the coded ones without coding anything (for the step-level interface).
    ErrorCode append(const uint8_t* data, size_t n);

    // The best match at window offset pos against the current tables (limit: bytes available).
    LzMatch findMatch(uint32_t pos, int limit) const;

    uint32_t end() const { return end_; }
    uint32_t filled() const { return fill_; }
    const PositionTable& table(int x) const { return tables_[x]; }
    int bufferSize() const { return bufferSize_; }

  protected:
    LzEncoder(int tableSize, int bufferSize, LzSearchOptions options, int choices);

    // Chooses and codes one step at end_.
    virtual ErrorCode step();
    // Lowers the tables by LzStage::kSlide (the window itself is moved by the caller).
    virtual void slideTables() { tables_.slide(LzStage::kSlide); }
    // Copies as many of the bytes as fit behind the window's contents; returns their count.
    size_t take(const uint8_t* data, size_t n);
    // Codes steps until at most `keep` uncoded bytes remain.
    ErrorCode codeUntil(uint32_t keep);
    // Slides when the decoder would, before its next step.
    void slideIfFull();

    int context(uint32_t pos) const {
        return LzStage::contextOf(window_[pos - 1], window_[pos - 2]);
    }
    // Enters pos into table x and links it for the search.
    void push(int x, uint32_t pos) {
        PositionTable& t = tables_[x];
        t.push(pos);
        if (t.capacity > 0) index_.add(x, t.head, index_.key(x, window_ + pos));
    }
    // Length of the common run of the bytes at a and b, at most limit.
    int commonLength(uint32_t a, uint32_t b, int limit) const;
    // The models a match from one set of tables is coded with, and its symbol of the choice.
    struct MatchCoding {
        const EscapeModel& indexes;
        const EscapeModel& lengths;
        int choice;
    };
    // Considers the entry `age` of table t as the source of a match at pos.
    void consider(const PositionTable& t, int age, uint32_t pos, int limit,
                  const MatchCoding& coding, LzMatch& best) const;
    // The best match at pos from table t (number x of the set that `index` links).
    LzMatch searchTable(const PositionTable& t, int x, const CandidateIndex& index,
                        const MatchCoding& coding, uint32_t pos, int limit) const;
    uint32_t literalPrice(uint32_t pos) const {
        return choice_.price(0) + literals_.price(window_ + pos);
    }
    void noteLiteralCost(uint32_t cost) { literalCost_ = (literalCost_ * 15 + cost) / 16; }

    int tableSize_;
    int bufferSize_;
    int minLength_ = 4;
    LzSearchOptions options_;
    LiteralModel literals_;
    EscapeModel lengths_;
    EscapeModel indexes_;
    ChoiceModel choice_;
    PositionTableSet tables_;
    CandidateIndex index_;
    std::unique_ptr<uint8_t[]> windowStorage_;
    uint8_t* window_ = nullptr;
    uint32_t capacity_ = 0;           // window bytes including the lookahead
    uint32_t end_ = 0;                // next byte to code
    uint32_t fill_ = 0;               // end of the bytes written so far
    uint32_t literalCost_ = 6 * 256;  // running estimate of a literal's cost
};

// Method 0: every byte one uniform choice among 256.
class StoredEncoder : public EncodeStage {
  public:
    ErrorCode write(const uint8_t* data, size_t n) override {
        for (size_t i = 0; i < n; ++i) coder_->encodeUniform(data[i], 256);
        return kOk;
    }
};

}  // namespace jq
