/*
 * Turns a byte stream into literal and match steps over a sliding window. write() copies input in
 * at fill_ and codes from end_ until at most kLookahead bytes are left, which finish() then codes;
 * start() must come first, as it creates the window and the tables. A step is chosen by comparing
 * estimated prices, then written through the adaptive models, after which its position is in the
 * table of its context. Searching is const, while coding advances end_ and changes tables and
 * models, so a search result holds only until the next step is coded.
 */
#include "writer/lz_encoder.h"

#include <cstring>
#include <new>

namespace jq {

// A buffer below kMinWindow is raised to it. `choices` sizes the choice model: 2 for this class
// alone, more when a derived class adds table sets.
LzEncoder::LzEncoder(int tableSize, int bufferSize, LzSearchOptions options, int choices)
    : tableSize_(tableSize),
      bufferSize_(bufferSize < static_cast<int>(LzStage::kMinWindow) ? LzStage::kMinWindow
                                                                     : bufferSize),
      options_(options),
      literals_(LzStage::kLiteralContexts),
      lengths_(1024, 1200, 250, 8000),
      indexes_(LzStage::indexSymbols(tableSize), 1200, 230, 8000),
      choice_(choices, 3) {}

ErrorCode LzEncoder::start(RangeEncoder& coder) {
    EncodeStage::start(coder);
    capacity_ = static_cast<uint32_t>(bufferSize_) + kLookahead;
    windowStorage_.reset(new (std::nothrow) uint8_t[capacity_ + 8]);
    if (!windowStorage_) return kErrOutOfMemory;
    window_ = windowStorage_.get();
    std::memset(window_, 0, capacity_ + 8);
    // context() reads the two bytes before a position, so coding starts at offset 4, where the
    // zeroed bytes in front give the first step a defined context.
    end_ = fill_ = 4;
    choice_.reset();
    ErrorCode e = lengths_.startEncoding();
    if (e < 0) return e;
    e = indexes_.startEncoding();
    if (e < 0) return e;
    e = literals_.startEncoding();
    if (e < 0) return e;
    e = tables_.allocate(LzStage::kContexts, tableSize_);
    if (e < 0) return e;
    // Sized by the capacity the tables really got, so it has to follow their allocation.
    return index_.allocate(LzStage::kContexts, tables_[0].capacity);
}

ErrorCode LzEncoder::finish() {
    // The lookahead is coded while window, tables and models still exist. Everything is released
    // even if this fails, and the error is returned at the end.
    ErrorCode e = codeUntil(0);
    tables_.release();
    index_.release();
    windowStorage_.reset();
    window_ = nullptr;
    literals_.finish();
    lengths_.finish();
    indexes_.finish();
    return e;
}

size_t LzEncoder::take(const uint8_t* data, size_t n) {
    size_t run = capacity_ - fill_;
    if (run > n) run = n;
    std::memcpy(window_ + fill_, data, run);
    fill_ += static_cast<uint32_t>(run);
    return run;
}

ErrorCode LzEncoder::append(const uint8_t* data, size_t n) {
    while (n > 0) {
        // The window can only fill up when the caller codes the steps itself.
        if (fill_ == capacity_) slideIfFull();
        const size_t run = take(data, n);
        // No room even after the slide check: too little has been coded for the window to move on,
        // and looping again would not change that.
        if (run == 0) return kErrOutOfMemory;
        data += run;
        n -= run;
    }
    return kOk;
}

ErrorCode LzEncoder::write(const uint8_t* data, size_t n) {
    while (n > 0) {
        // Make room: code until only the lookahead is left, sliding when the decoder would.
        const ErrorCode e = codeUntil(kLookahead);
        if (e < 0) return e;
        // With end_ + kHeadroom below bufferSize_ and at most kLookahead bytes pending, fill_
        // stays below capacity_, so take() copies at least one byte and the loop advances.
        slideIfFull();
        const size_t run = take(data, n);
        data += run;
        n -= run;
    }
    return codeUntil(kLookahead);
}

void LzEncoder::slideIfFull() {
    // The test depends on end_ and not on fill_, because the decoder knows only the bytes already
    // coded and has to slide at the same step.
    if (static_cast<uint32_t>(bufferSize_) > end_ + LzStage::kHeadroom) return;
    slideTables();
    // The kept bytes may overlap their new place, hence memmove. end_ and fill_ drop together, so
    // the number of uncoded bytes is unchanged.
    std::memmove(window_, window_ + LzStage::kSlide, fill_ - LzStage::kSlide);
    end_ -= LzStage::kSlide;
    fill_ -= LzStage::kSlide;
}

ErrorCode LzEncoder::codeUntil(uint32_t keep) {
    while (fill_ - end_ > keep) {
        // Sliding before step() lets the search see the offsets and table entries that the coding
        // will use.
        slideIfFull();
        const ErrorCode e = step();
        if (e < 0) return e;
    }
    return kOk;
}

ErrorCode LzEncoder::encodeLiteral() {
    slideIfFull();
    const int x = context(end_);
    choice_.encode(*coder_, 0);
    push(x, end_);
    const ErrorCode e = literals_.encodeLiteral(*coder_, window_ + end_);
    if (e < 0) return e;
    ++end_;
    return kOk;
}

ErrorCode LzEncoder::encodeMatch(int age, int length) {
    slideIfFull();
    const int x = context(end_);
    PositionTable& t = tables_[x];
    // This check and the one on n come before the first symbol is written, so a refused match
    // leaves the output and models untouched.
    if (age < 0 || age >= t.filled) return kErrCorruptData;
    const int e = t.entry(age);
    const int n = length - matchLength(t.hints[e], 0, minLength_);
    if (n < 0 || n > 1023 || length > static_cast<int>(fill_ - end_)) return kErrCorruptData;
    choice_.encode(*coder_, 1);
    // With a single entry the age can only be 0, so no index is sent.
    if (t.filled > 1) {
        const ErrorCode r = indexes_.encode(*coder_, age, t.filled - 1);
        if (r < 0) return r;
    }
    const ErrorCode r = lengths_.encode(*coder_, n, 1023);
    if (r < 0) return r;
    // Must precede push(), which may reuse slot e for the new position.
    t.hints[e] = hintAfterMatch(length, minLength_);
    push(x, end_);
    end_ += static_cast<uint32_t>(length);
    return kOk;
}

// Both runs are read from the window, where the bytes to code already lie, so a source may overlap
// the position being matched.
int LzEncoder::commonLength(uint32_t a, uint32_t b, int limit) const {
    const uint8_t* p = window_ + a;
    const uint8_t* q = window_ + b;
    int n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, p + n, 8);
        std::memcpy(&y, q + n, 8);
        // On a little-endian machine the lowest differing bit lies in the first differing byte: if
        // bytes 0 to 2 agree and byte 3 differs, there are 24 to 31 trailing zeros, and dividing
        // by 8 gives 3.
        if (x != y) return n + __builtin_ctzll(x ^ y) / 8;
        n += 8;
    }
    while (n < limit && p[n] == q[n]) ++n;
    return n;
}

void LzEncoder::consider(const PositionTable& t, int age, uint32_t pos, int limit,
                         const MatchCoding& coding, LzMatch& best) const {
    const int e = t.entry(age);
    const int hint = t.hints[e];
    // The hint fixes the shortest codable length and the 0 to 1023 symbol range the longest, so an
    // entry whose shortest length exceeds the limit is unusable.
    const int shortest = matchLength(static_cast<uint8_t>(hint), 0, minLength_);
    int longest = shortest + 1023;
    if (longest > limit) longest = limit;
    if (shortest > longest) return;
    const int length = commonLength(t.positions[e], pos, longest);
    if (length < shortest || length < 3) return;
    // No cost can make this one better than the best so far.
    if (static_cast<int64_t>(length) * literalCost_ <= best.gain) return;
    uint32_t cost = choice_.price(coding.choice) + coding.lengths.price(length - shortest, 1023);
    if (t.filled > 1) cost += coding.indexes.price(age, t.filled - 1);
    const int64_t gain = static_cast<int64_t>(length) * literalCost_ - cost;
    // best.gain starts at 0, so a match dearer than its literals is never kept. Candidates come
    // newest first, so a tie keeps the smaller age.
    if (gain > best.gain) {
        best.age = age;
        best.length = length;
        best.cost = cost;
        best.gain = gain;
    }
}

LzMatch LzEncoder::findMatch(uint32_t pos, int limit) const {
    const int x = context(pos);
    return searchTable(tables_[x], x, index_, MatchCoding{indexes_, lengths_, 1}, pos, limit);
}

LzMatch LzEncoder::searchTable(const PositionTable& t, int x, const CandidateIndex& index,
                               const MatchCoding& coding, uint32_t pos, int limit) const {
    LzMatch best;
    if (limit > LzStage::kMaxLength) limit = LzStage::kMaxLength;
    if (limit < 2) return best;
    forEachCandidate(t, x, index, pos, limit, [&](int age) {
        consider(t, age, pos, limit, coding, best);
        // Returning false ends the search once a match is long enough.
        return best.length < options_.niceLength;
    });
    return best;
}

ErrorCode LzEncoder::step() {
    return options_.parseWindow > 0 ? pricedParse() : lazyStep();
}

ErrorCode LzEncoder::codeChosen(int k, int age, int length, uint32_t src) {
    if (k == 0) return encodeLiteral();
    const PositionTable& t = tables_[context(end_)];
    // The parse picks ages ahead of coding, and each push shifts them, so the entry must still
    // hold the planned source.
    if (k != 1 || age < 0 || age >= t.filled || t.positions[t.entry(age)] != src)
        return kErrCorruptData;
    return encodeMatch(age, length);
}

ErrorCode LzEncoder::lazyStep() {
    const int available = static_cast<int>(fill_ - end_);
    const LzMatch m = findMatch(end_, available);
    // A match that reaches the end of the available bytes, or is of nice length, is taken without
    // looking one byte on.
    if (m.age >= 0 && options_.lazy && m.length < available && m.length < options_.niceLength) {
        // A literal here and the best match one byte on (ages as they would be if the table
        // is a different one; close enough for the estimate).
        const uint32_t literal = literalPrice(end_);
        const LzMatch later = findMatch(end_ + 1, available - 1);
        const int64_t literalGain = static_cast<int64_t>(literalCost_) - literal;
        if (later.age >= 0 &&
            later.gain + literalGain > m.gain + static_cast<int64_t>(literalCost_)) {
            noteLiteralCost(literal);
            return encodeLiteral();
        }
    }
    if (m.age >= 0 && m.gain > 0) return encodeMatch(m.age, m.length);
    // The price is read before coding, which moves end_ and adapts the models.
    noteLiteralCost(literalPrice(end_));
    return encodeLiteral();
}

}  // namespace jq
