#include "writer/lz2_encoder.h"

#include <cstring>
#include <new>

namespace jq {
namespace {

constexpr int kMaxLength = LzStage::kMaxLength;
constexpr int kMinLength = 4;

}  // namespace

Lz2Encoder::Lz2Encoder(int tableSize, int bufferSize, int searchDepth)
    : tableSize_(tableSize),
      bufferSize_(bufferSize < static_cast<int>(LzStage::kMinWindow)
                      ? static_cast<int>(LzStage::kMinWindow)
                      : bufferSize),
      hashCapacity_(Lz2Stage::hashCapacityFor(tableSize)),
      searchDepth_(searchDepth < 1 ? 1 : searchDepth),
      literals_(LzStage::kLiteralContexts),
      lengths_(1024, 1200, 250, 8000),
      indexes_(LzStage::indexSymbols(tableSize), 1200, 230, 8000),
      hashLengths_(1024, 1200, 250, 8000),
      hashIndexes_(LzStage::indexSymbols(hashCapacity_), 1200, 230, 8000),
      choice_(3, 3) {}

ErrorCode Lz2Encoder::start(RangeEncoder& coder) {
    EncodeStage::start(coder);
    // Room for the decoder's window plus the look-ahead the search needs.
    capacity_ = static_cast<size_t>(bufferSize_) + 4 * kMaxLength;
    window_.reset(new (std::nothrow) uint8_t[capacity_]);
    if (!window_) return kErrOutOfMemory;
    std::memset(window_.get(), 0, 4);
    end_ = fill_ = 4;
    choice_.reset();
    for (EscapeModel* m : {&lengths_, &hashLengths_, &indexes_, &hashIndexes_}) {
        const ErrorCode e = m->startEncoding();
        if (e < 0) return e;
    }
    ErrorCode e = literals_.startEncoding();
    if (e < 0) return e;
    e = tables_.allocate(LzStage::kContexts, tableSize_);
    if (e < 0) return e;
    return hashTables_.allocate(Lz2Stage::kHashContexts, hashCapacity_);
}

// The decoder slides before the step that finds fewer than 3000 free bytes in its window.
void Lz2Encoder::slideIfFull() {
    if (static_cast<uint32_t>(bufferSize_) > end_ + LzStage::kHeadroom) return;
    hashTables_.slide(LzStage::kSlide);
    tables_.slide(LzStage::kSlide);
    std::memmove(window_.get(), window_.get() + LzStage::kSlide, fill_ - LzStage::kSlide);
    end_ -= LzStage::kSlide;
    fill_ -= LzStage::kSlide;
    ++stats_.slides;
}

// The best match from one table: for each of its newest entries the longest length the coding
// allows (from 2 + hint up to 1025 + hint), valued by the models' prices against coding the same
// bytes as literals.
Lz2Encoder::Candidate Lz2Encoder::search(const PositionTable& t, const EscapeModel& indexes,
                                         const EscapeModel& lengths, int k, uint32_t avail) const {
    Candidate best;
    const uint8_t* w = window_.get();
    const int depth = t.filled < searchDepth_ ? t.filled : searchDepth_;
    for (int age = 0; age < depth; ++age) {
        const int e = t.entry(age);
        const int hint = t.hints[e];
        const int shortest = matchLength(static_cast<uint8_t>(hint), 0, kMinLength);
        if (static_cast<uint32_t>(shortest) > avail) continue;
        int longest = matchLength(static_cast<uint8_t>(hint), 1023, kMinLength);
        if (static_cast<uint32_t>(longest) > avail) longest = static_cast<int>(avail);
        if (longest <= best.length) continue;
        const uint8_t* src = w + t.positions[e];
        const uint8_t* cur = w + end_;
        int len = 0;
        while (len < longest && src[len] == cur[len]) ++len;
        if (len < shortest || len <= best.length) continue;
        best.age = age;
        best.length = len;
    }
    if (best.age < 0) return best;
    uint32_t cost =
        choice_.price(k) + lengths.price(best.length - 2 - t.hints[t.entry(best.age)], 1023);
    if (t.filled > 1) cost += indexes.price(best.age, t.filled - 1);
    uint32_t literalCost = 0;
    for (int j = 0; j < best.length; ++j)
        literalCost += choice_.price(0) + literals_.price(w + end_ + j);
    best.saving = static_cast<int32_t>(literalCost) - static_cast<int32_t>(cost);
    return best;
}

ErrorCode Lz2Encoder::codeLiteral(PositionTable& t, PositionTable& h) {
    choice_.encode(*coder_, 0);
    const ErrorCode e = literals_.encodeLiteral(*coder_, window_.get() + end_);
    if (e < 0) return e;
    enterLz2Step(hashTables_, t, h, window_.get(), end_, 1);
    ++end_;
    ++stats_.literals;
    return kOk;
}

ErrorCode Lz2Encoder::codeMatch(int k, PositionTable& s, PositionTable& t, PositionTable& h,
                                int age, int n) {
    EscapeModel& indexes = k == 1 ? indexes_ : hashIndexes_;
    EscapeModel& lengths = k == 1 ? lengths_ : hashLengths_;
    if (age < 0 || age >= s.filled || n < 0 || n > 1023) return kErrCorruptData;
    const int e = s.entry(age);
    const int length = matchLength(s.hints[e], n, kMinLength);
    // The look-ahead holds the bytes to come, so an overlapping source compares the same way.
    if (end_ + static_cast<uint32_t>(length) > fill_ ||
        std::memcmp(window_.get() + s.positions[e], window_.get() + end_,
                    static_cast<size_t>(length)) != 0)
        return kErrCorruptData;
    choice_.encode(*coder_, k);
    ErrorCode r;
    if (s.filled > 1) {
        r = indexes.encode(*coder_, age, s.filled - 1);
        if (r < 0) return r;
    }
    r = lengths.encode(*coder_, n, 1023);
    if (r < 0) return r;
    s.hints[e] = hintAfterMatch(length, kMinLength);
    enterLz2Step(hashTables_, t, h, window_.get(), end_, length);
    end_ += static_cast<uint32_t>(length);
    ++(k == 1 ? stats_.tableMatches : stats_.hashedMatches);
    return kOk;
}

ErrorCode Lz2Encoder::codeStep(int k, int i, int n) {
    slideIfFull();
    if (end_ >= fill_) return kErrCorruptData;
    uint8_t* w = window_.get();
    PositionTable& t = tables_[LzStage::contextOf(w[end_ - 1], w[end_ - 2])];
    PositionTable& h = hashTables_[lz2HashOf(w, end_)];
    if (k == 0) return codeLiteral(t, h);
    return codeMatch(k, k == 1 ? t : h, t, h, i, n);
}

ErrorCode Lz2Encoder::step() {
    slideIfFull();
    uint8_t* w = window_.get();
    PositionTable& t = tables_[LzStage::contextOf(w[end_ - 1], w[end_ - 2])];
    PositionTable& h = hashTables_[lz2HashOf(w, end_)];
    uint32_t avail = fill_ - end_;
    if (avail > static_cast<uint32_t>(kMaxLength)) avail = kMaxLength;
    const Candidate a = search(t, indexes_, lengths_, 1, avail);
    const Candidate b = search(h, hashIndexes_, hashLengths_, 2, avail);
    const Candidate& best = b.age >= 0 && (a.age < 0 || b.saving > a.saving) ? b : a;
    if (best.age < 0 || best.saving <= 0) return codeLiteral(t, h);
    const int k = &best == &a ? 1 : 2;
    PositionTable& s = k == 1 ? t : h;
    const int n = best.length - matchLength(s.hints[s.entry(best.age)], 0, kMinLength);
    return codeMatch(k, s, t, h, best.age, n);
}

ErrorCode Lz2Encoder::write(const uint8_t* data, size_t n) {
    while (n > 0) {
        size_t room = capacity_ - fill_;
        if (room > n) room = n;
        std::memcpy(window_.get() + fill_, data, room);
        fill_ += static_cast<uint32_t>(room);
        data += room;
        n -= room;
        // Code while a whole longest match is in view.
        while (fill_ - end_ >= static_cast<uint32_t>(kMaxLength)) {
            const ErrorCode e = step();
            if (e < 0) return e;
        }
    }
    return kOk;
}

ErrorCode Lz2Encoder::finish() {
    while (end_ < fill_) {
        const ErrorCode e = step();
        if (e < 0) return e;
    }
    ErrorCode result = kOk;
    for (CoderClient* m :
         {static_cast<CoderClient*>(&literals_), static_cast<CoderClient*>(&indexes_),
          static_cast<CoderClient*>(&lengths_), static_cast<CoderClient*>(&hashIndexes_),
          static_cast<CoderClient*>(&hashLengths_)}) {
        const ErrorCode e = m->finish();
        if (result >= 0 && e < 0) result = e;
    }
    tables_.release();
    hashTables_.release();
    window_.reset();
    return result;
}

}  // namespace jq
