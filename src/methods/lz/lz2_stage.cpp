#include "methods/lz/lz2_stage.h"

namespace jq {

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
    for (EscapeModel* m : {&hashIndexes_, &hashLengths_}) {
        const ErrorCode e = m->finish();
        if (result >= 0 && e < 0) result = e;
    }
    hashTables_.release();
    return result;
}

ErrorCode Lz2Stage::decodeStep() {
    // Both tables are chosen before anything is written.
    PositionTable& t = tables_[contextOf(window_[end_ - 1], window_[end_ - 2])];
    PositionTable& h = hashTables_[lz2HashOf(window_, end_)];
    const int k = choice_.decode();
    if (k == 0) {
        const ErrorCode e = literals_.decodeLiteral(window_ + end_);
        if (e < 0) return e;
        enterLz2Step(hashTables_, t, h, window_, end_, 1);
        ++end_;
        return kOk;
    }
    uint32_t src;
    int length;
    const ErrorCode e = k == 1 ? decodeMatch(t, indexes_, lengths_, src, length)
                               : decodeMatch(h, hashIndexes_, hashLengths_, src, length);
    if (e < 0) return e;
    // The hashed context of a position inside the copy depends only on bytes before it, so the
    // tables can take the positions once the copy is done.
    const uint32_t start = end_;
    copyMatch(src, length);
    enterLz2Step(hashTables_, t, h, window_, start, length);
    return kOk;
}

void Lz2Stage::slideWindow() {
    hashTables_.slide(kSlide);
    LzStage::slideWindow();
}

}  // namespace jq
