/*
 * Codes literals and matches with two table sets side by side: set 1 is picked by the two
 * preceding bytes, set 2 by a hash of the window. bestAt() searches both, lazyStep() weighs the
 * result against a literal, and codeLiteral() or codeMatch() writes the step and hands it to
 * enterStep(), which updates both sets. The window, end_ and the set 1 models belong to the base
 * class, so its start() runs before the hashed tables are allocated.
 */
#include "writer/lz2_encoder.h"

namespace jq {

// Three choice symbols: 0 a literal, 1 and 2 a match from that set. hashCapacity_ is declared
// before hashIndexes_, so it is already set when it sizes that model.
Lz2Encoder::Lz2Encoder(int tableSize, int bufferSize, LzSearchOptions options)
    : LzEncoder(tableSize, bufferSize, options, 3),
      hashCapacity_(Lz2Stage::hashCapacityFor(tableSize)),
      hashLengths_(1024, 1200, 250, 8000),
      hashIndexes_(LzStage::indexSymbols(hashCapacity_), 1200, 230, 8000) {}

ErrorCode Lz2Encoder::start(RangeEncoder& coder) {
    ErrorCode e = LzEncoder::start(coder);
    if (e < 0) return e;
    e = hashLengths_.startEncoding();
    if (e < 0) return e;
    e = hashIndexes_.startEncoding();
    if (e < 0) return e;
    e = hashTables_.allocate(Lz2Stage::kHashContexts, hashCapacity_);
    if (e < 0) return e;
    return hashIndex_.allocate(Lz2Stage::kHashContexts, hashCapacity_);
}

ErrorCode Lz2Encoder::finish() {
    // The base codes all remaining bytes here, through the overrides of this class, so the hashed
    // tables and models must stay alive until it returns.
    const ErrorCode e = LzEncoder::finish();
    hashLengths_.finish();
    hashIndexes_.finish();
    hashTables_.release();
    hashIndex_.release();
    return e;
}

void Lz2Encoder::slideTables() {
    // Entries are window offsets, so both sets must drop by the same amount before the base moves
    // the bytes.
    hashTables_.slide(LzStage::kSlide);
    LzEncoder::slideTables();
    ++stats_.slides;
}

void Lz2Encoder::enterStep(int x, int hx, uint32_t start, int length) {
    forEachLz2Entry(window_, x, hx, start, length, [this](bool hashed, int t, uint32_t q) {
        if (!hashed) return push(t, q);
        PositionTable& table = hashTables_[t];
        table.push(q);
        // The push comes first: table.head must already name the new entry when it is linked.
        hashIndex_.add(t, table.head, hashIndex_.key(t, window_ + q));
    });
}

ErrorCode Lz2Encoder::codeLiteral() {
    slideIfFull();
    // Taken after a possible slide and before end_ moves, because enterStep() needs the tables of
    // the step's first byte.
    const int x = context(end_);
    const int hx = lz2HashOf(window_, end_);
    choice_.encode(*coder_, 0);
    const ErrorCode e = literals_.encodeLiteral(*coder_, window_ + end_);
    if (e < 0) return e;
    enterStep(x, hx, end_, 1);
    ++end_;
    ++stats_.literals;
    return kOk;
}

ErrorCode Lz2Encoder::codeMatch(int k, int age, int length) {
    slideIfFull();
    const int x = context(end_);
    const int hx = lz2HashOf(window_, end_);
    PositionTable& s = k == 1 ? tables_[x] : hashTables_[hx];
    EscapeModel& indexes = k == 1 ? indexes_ : hashIndexes_;
    EscapeModel& lengths = k == 1 ? lengths_ : hashLengths_;
    if (age < 0 || age >= s.filled) return kErrCorruptData;
    const int e = s.entry(age);
    // Only the excess over the length the entry's hint implies is coded: if the hint gives 6,
    // length 10 is sent as 4.
    const int n = length - matchLength(s.hints[e], 0, minLength_);
    if (n < 0 || n > 1023 || length > static_cast<int>(fill_ - end_)) return kErrCorruptData;
    choice_.encode(*coder_, k);
    if (s.filled > 1) {
        const ErrorCode r = indexes.encode(*coder_, age, s.filled - 1);
        if (r < 0) return r;
    }
    const ErrorCode r = lengths.encode(*coder_, n, 1023);
    if (r < 0) return r;
    // Slot e is only meaningful until enterStep() pushes new entries, so the hint is stored first.
    s.hints[e] = hintAfterMatch(length, minLength_);
    enterStep(x, hx, end_, length);
    end_ += static_cast<uint32_t>(length);
    ++(k == 1 ? stats_.tableMatches : stats_.hashedMatches);
    return kOk;
}

ErrorCode Lz2Encoder::codeStep(int k, int age, int length) {
    slideIfFull();
    if (end_ >= fill_) return kErrCorruptData;
    if (k == 0) return codeLiteral();
    if (k != 1 && k != 2) return kErrCorruptData;
    const PositionTable& s =
        k == 1 ? tables_[context(end_)] : hashTables_[lz2HashOf(window_, end_)];
    // The bytes are compared as well, since a wrong source would decode to different data without
    // any error.
    if (age < 0 || age >= s.filled || length < 1 || length > static_cast<int>(fill_ - end_) ||
        commonLength(s.positions[s.entry(age)], end_, length) != length)
        return kErrCorruptData;
    return codeMatch(k, age, length);
}

// The better of the two table sets' best matches at pos.
Lz2Encoder::Best Lz2Encoder::bestAt(uint32_t pos, int limit) const {
    Best best;
    const LzMatch a = findMatch(pos, limit);
    const int hx = lz2HashOf(window_, pos);
    const LzMatch b = searchTable(hashTables_[hx], hx, hashIndex_,
                                  MatchCoding{hashIndexes_, hashLengths_, 2}, pos, limit);
    if (a.age >= 0) best = Best{1, a};
    // On equal gains set 1 wins; k stays 0 when neither set has a match.
    if (b.age >= 0 && (best.k == 0 || b.gain > a.gain)) best = Best{2, b};
    return best;
}

ErrorCode Lz2Encoder::codeChosen(int k, int age, int length, uint32_t src) {
    if (k == 0) return codeLiteral();
    const PositionTable& s =
        k == 1 ? tables_[context(end_)] : hashTables_[lz2HashOf(window_, end_)];
    if ((k != 1 && k != 2) || age < 0 || age >= s.filled || s.positions[s.entry(age)] != src)
        return kErrCorruptData;
    return codeMatch(k, age, length);
}

// As the method-1 step: the best match, unless a literal followed by a better match one byte
// on promises more.
ErrorCode Lz2Encoder::lazyStep() {
    const int available = static_cast<int>(fill_ - end_);
    const Best m = bestAt(end_, available);
    if (m.k != 0 && options_.lazy && m.match.length < available) {
        const uint32_t literal = literalPrice(end_);
        const Best later = bestAt(end_ + 1, available - 1);
        // literalCost_ is on both sides of the test below and cancels out: with a literal priced
        // 1400 and a gain of 4000 here, the later match must gain more than 5400.
        const int64_t literalGain = static_cast<int64_t>(literalCost_) - literal;
        if (later.k != 0 &&
            later.match.gain + literalGain > m.match.gain + static_cast<int64_t>(literalCost_)) {
            noteLiteralCost(literal);
            return codeLiteral();
        }
    }
    if (m.k != 0 && m.match.gain > 0) return codeMatch(m.k, m.match.age, m.match.length);
    noteLiteralCost(literalPrice(end_));
    return codeLiteral();
}

}  // namespace jq
