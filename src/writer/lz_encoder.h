// LZ method-1 encoder: the counterpart of LzStage.
//
// It keeps exactly the state the decoder will have (window positions, slides, position tables
// with their hints, models), so that the table ages and length codes it writes select the bytes
// it means. The match search looks for the entries of the current context's table whose bytes
// continue like the bytes to code (CandidateIndex). The steps are chosen by their estimated cost
// in bits: by a priced parse over the next positions (lz_priced_parse.cpp), or, with
// parseWindow 0, greedily with one step of lazy evaluation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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
    // Positions the priced parse may start steps at before it codes its cheapest path; 0 for
    // the greedy choice with one lazy step.
    int parseWindow = 32;
    int parseNiceLength = 96;  // a match this long found by the priced parse is taken at once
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

    // Chooses and codes one step at end_ (the priced parse: one or more).
    virtual ErrorCode step();
    // The lazy choice of one step.
    virtual ErrorCode lazyStep();

    // What the priced parse needs of one set of tables: method 1 has the order-2 tables (set 1);
    // method 2 also the hashed ones (set 2). Set k is the choice symbol of its matches.
    struct TableSetView {
        const PositionTableSet& tables;
        const CandidateIndex& index;
        const EscapeModel& indexes;
        const EscapeModel& lengths;
        bool everyPosition;  // every window position enters it, not only the first of a step
    };
    virtual int tableSetCount() const { return 1; }
    virtual TableSetView tableSet(int /*k*/) const {
        return TableSetView{tables_, index_, indexes_, lengths_, false};
    }
    // The table of set k that a step at pos uses and enters pos into.
    virtual int tableOf(int /*k*/, uint32_t pos) const { return context(pos); }
    // Codes a step the parse chose: a literal (k = 0) or a match from set k, with the entry
    // `age`, which must hold window position src.
    virtual ErrorCode codeChosen(int k, int age, int length, uint32_t src);
    // The priced parse: finds the cheapest steps from end_ over the next positions and codes them.
    ErrorCode pricedParse();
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
    // Calls f(age) for the entries of table t (number x of the set `index` links) worth comparing
    // with pos: the newest ones and those whose bytes start alike. f returns false to end the
    // search early (the newest ones are all examined; what the last of them returns counts).
    template <class F>
    void forEachCandidate(const PositionTable& t, int x, const CandidateIndex& index, uint32_t pos,
                          int limit, F&& f) const {
        if (t.filled == 0) return;
        // A small table is cheaper to read through than the chains are to follow.
        if (t.filled <= options_.maxChain + options_.recentAges) {
            for (int age = 0; age < t.filled; ++age)
                if (!f(age)) return;
            return;
        }
        const int recent = options_.recentAges;
        bool more = true;
        for (int age = 0; age < recent; ++age) more = f(age);
        if (!more || limit < 3) return;
        int chain = options_.maxChain;
        // A chain runs from the newest entry to older ones of this table; once one is gone from
        // the table (overwritten or slid out), so is every older one.
        for (CandidateIndex::Entry e = index.head(index.key(x, window_ + pos));
             chain-- > 0 && index.valid(e); e = index.prev(e)) {
            const int64_t age = index.age(x, e);
            if (age >= t.filled) break;
            if (age >= recent && !f(static_cast<int>(age))) return;
        }
    }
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

    // The priced parse's positions from end_ on: the cheapest known way to reach each.
    struct ParseNode {
        uint32_t price;       // 1/256 bit from end_
        int32_t from;         // the position (from end_) of the step that reaches this one
        uint32_t src;         // a match's source position
        int32_t k;            // the step: 0 a literal, else a match from table set k
        int32_t age;          // the match's entry age (tables hold up to 65535)
        int32_t length;       // the match's length
        int32_t choiceState;  // the choice model's context after the step
    };
    struct ParseCandidate {
        uint32_t base;  // price of the match before its length
        uint32_t src;
        int k, age, shortest, lo, length;
    };
    std::vector<ParseNode> nodes_;
    std::vector<int32_t> tableAt_[2];        // per parsed position: its table in set 1 and 2
    std::vector<uint32_t> lengthPrices_[2];  // per set: price of each length symbol, this parse
    std::vector<uint32_t> fresh_;            // entries entered since end_, newest first
    std::vector<std::pair<uint32_t, uint8_t>> hintsSince_;  // hints matches changed since end_
    std::vector<ParseCandidate> candidates_;
    std::vector<int32_t> path_;      // the sequence to each parsed position, one after another
    std::vector<size_t> pathAt_;     // per parsed position: where its sequence starts in path_
    std::vector<size_t> pathDepth_;  // and its number of steps
    std::vector<int32_t> chosen_;    // the sequence coded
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
