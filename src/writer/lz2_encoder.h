// The encoder of LZ method 2: the method-1 encoder with the hashed tables of Lz2Stage beside the
// order-2 ones. It keeps the same tables as the decoder, searches both sets (each through its own
// candidate index) and codes a literal or a match from either set, by estimated cost (the priced
// parse, or the lazy choice).
#pragma once

#include <cstdint>

#include "methods/lz/lz2_stage.h"
#include "writer/lz_encoder.h"

namespace jq {

class Lz2Encoder final : public LzEncoder {
  public:
    struct Stats {
        uint64_t literals = 0;
        uint64_t tableMatches = 0;
        uint64_t hashedMatches = 0;
        uint64_t slides = 0;
    };

    Lz2Encoder(int tableSize, int bufferSize, LzSearchOptions options = {});

    ErrorCode start(RangeEncoder& coder) override;
    ErrorCode finish() override;

    // Codes one explicit step at the current position (bytes put in place with append): k = 0 a
    // literal, k = 1 or 2 a match of the given age and length from the order-2 or the hashed
    // table. kErrCorruptData when the step cannot be coded or would not give the bytes.
    ErrorCode codeStep(int k, int age = 0, int length = 0);

    const Stats& stats() const { return stats_; }

  protected:
    ErrorCode lazyStep() override;
    void slideTables() override;
    int tableSetCount() const override { return 2; }
    TableSetView tableSet(int k) const override {
        if (k == 1) return LzEncoder::tableSet(k);
        return TableSetView{hashTables_, hashIndex_, hashIndexes_, hashLengths_, true};
    }
    int tableOf(int k, uint32_t pos) const override {
        return k == 1 ? context(pos) : lz2HashOf(window_, pos);
    }
    ErrorCode codeChosen(int k, int age, int length, uint32_t src) override;

  private:
    struct Best {
        int k = 0;  // 0: no match
        LzMatch match;
    };
    Best bestAt(uint32_t pos, int limit) const;
    ErrorCode codeLiteral();
    ErrorCode codeMatch(int k, int age, int length);
    void enterStep(int x, int hx, uint32_t start, int length);

    int hashCapacity_;
    EscapeModel hashLengths_;
    EscapeModel hashIndexes_;
    PositionTableSet hashTables_;
    CandidateIndex hashIndex_;
    Stats stats_;
};

}  // namespace jq
