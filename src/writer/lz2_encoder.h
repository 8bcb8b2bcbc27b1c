// The encoder of LZ method 2: the exact mirror of Lz2Stage. It keeps the same window, order-2
// tables, hashed tables and models, searches both table sets for the longest match the coding
// can express, and codes a literal or a match from one of the two sets per step, whichever the
// models price cheaper.
#pragma once

#include <cstdint>
#include <memory>

#include "coder/choice_model.h"
#include "coder/escape_model.h"
#include "coder/literal_model.h"
#include "methods/lz/lz2_stage.h"
#include "writer/encode_stage.h"

namespace jq {

class Lz2Encoder final : public EncodeStage {
  public:
    struct Stats {
        uint64_t literals = 0;
        uint64_t tableMatches = 0;
        uint64_t hashedMatches = 0;
        uint64_t slides = 0;
    };

    // searchDepth: how many of the newest entries of each candidate table are tried.
    Lz2Encoder(int tableSize, int bufferSize, int searchDepth = 64);

    ErrorCode start(RangeEncoder& coder) override;
    ErrorCode write(const uint8_t* data, size_t n) override;
    ErrorCode finish() override;

    // Codes one explicit step at the current position, for tests that need a particular coded
    // sequence: k = 0 a literal (the next input byte), k = 1 or 2 a match of age i from the
    // order-2 or the hashed table with length code n. The bytes must be in the input already;
    // returns kErrCorruptData when the step does not reproduce them.
    ErrorCode codeStep(int k, int i = 0, int n = 0);

    const Stats& stats() const { return stats_; }
    uint32_t position() const { return end_; }

  private:
    struct Candidate {
        int age = -1;
        int length = 0;
        int32_t saving = 0;  // estimated bits (1/256) saved against literals
    };

    void slideIfFull();
    Candidate search(const PositionTable& t, const EscapeModel& indexes, const EscapeModel& lengths,
                     int k, uint32_t avail) const;
    ErrorCode codeLiteral(PositionTable& t, PositionTable& h);
    ErrorCode codeMatch(int k, PositionTable& s, PositionTable& t, PositionTable& h, int age,
                        int n);
    ErrorCode step();

    int tableSize_;
    int bufferSize_;
    int hashCapacity_;
    int searchDepth_;
    LiteralModel literals_;
    EscapeModel lengths_, indexes_, hashLengths_, hashIndexes_;
    ChoiceModel choice_;
    PositionTableSet tables_, hashTables_;
    std::unique_ptr<uint8_t[]> window_;
    size_t capacity_ = 0;
    uint32_t end_ = 0;   // where the next step codes, as in the decoder
    uint32_t fill_ = 0;  // input bytes are in the window up to here
    Stats stats_;
};

}  // namespace jq
