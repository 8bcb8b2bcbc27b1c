/*
 * Decodes one literal or match per step, on top of the window and order-2 tables of LzStage. Each
 * step picks both tables from the bytes before end_, writes its bytes, then records its positions
 * for later matches.
 */
#include "methods/lz/lz2_stage.h"

namespace jq {

// hashCapacity_ is declared before hashIndexes_, so it is already set when indexSymbols reads it;
// tableSize 1024 gives 1024 / 32 + 16 = 48.
Lz2Stage::Lz2Stage(int tableSize, int bufferSize)
    : LzStage(tableSize, bufferSize, 3),
      hashCapacity_(hashCapacityFor(tableSize)),
      hashLengths_(1024, 1200, 250, 8000),
      hashIndexes_(indexSymbols(hashCapacity_), 1200, 230, 8000) {}

ErrorCode Lz2Stage::start(RangeDecoder& coder) {
    ErrorCode e = LzStage::start(coder);
    if (e < 0) return e;
    e = hashLengths_.start(coder);
    if (e < 0) return e;
    e = hashIndexes_.start(coder);
    if (e < 0) return e;
    return hashTables_.allocate(kHashContexts, hashCapacity_);
}

ErrorCode Lz2Stage::finish() {
    ErrorCode result = LzStage::finish();
    // Both models finish even after a failure; the earliest error is returned.
    for (EscapeModel* m : {&hashIndexes_, &hashLengths_}) {
        const ErrorCode e = m->finish();
        if (result >= 0 && e < 0) result = e;
    }
    hashTables_.release();
    return result;
}

ErrorCode Lz2Stage::decodeStep() {
    // Both tables are chosen before anything is written.
    const int x = contextOf(window_[end_ - 1], window_[end_ - 2]);
    const int hx = lz2HashOf(window_, end_);
    const uint32_t start = end_;
    const int k = choice_.decode();
    int length = 1;
    if (k == 0) {
        const ErrorCode e = literals_.decodeLiteral(window_ + end_);
        if (e < 0) return e;
        ++end_;
    } else {
        uint32_t src;
        const ErrorCode e =
            k == 1 ? decodeMatch(tables_[x], indexes_, lengths_, src, length)
                   : decodeMatch(hashTables_[hx], hashIndexes_, hashLengths_, src, length);
        if (e < 0) return e;
        copyMatch(src, length);
    }
    // Later positions hash bytes this step wrote: length 4 at start 100 pushes 100 into both
    // tables, then 101 to 103 into hashed ones only.
    forEachLz2Entry(window_, x, hx, start, length, [this](bool hashed, int t, uint32_t q) {
        (hashed ? hashTables_ : tables_)[t].push(q);
    });
    return kOk;
}

void Lz2Stage::slideWindow() {
    // Stored positions must shift by the same kSlide as end_, or matches would copy the wrong
    // bytes.
    hashTables_.slide(kSlide);
    LzStage::slideWindow();
}

}  // namespace jq
