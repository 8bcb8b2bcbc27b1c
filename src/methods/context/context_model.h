// The context model of method 3: a PPM-style byte model with local order estimation, secondary
// escape estimation, sparse contexts for structured data, history-verified long contexts, a match
// predictor, and one fixed-size node pool that is aged and restarted.
//
// One class serves both directions. codeByte<Coder> runs the whole per-byte cycle; the coder
// policy either decodes the byte from a RangeDecoder or encodes a known byte through a range
// encoder. Every model update is plain member code called by both, so the encoder and the decoder
// adapt identically by construction.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "coder/error.h"
#include "methods/context/node_pool.h"

namespace jq {

// Class tables of the model: symbol-count distance T, symbol count N, total W.
struct ContextClassTables {
    uint8_t t[256];
    uint8_t n[256];
    uint8_t w[512];
};

constexpr ContextClassTables makeContextClassTables() {
    ContextClassTables c{};
    constexpr int nBounds[] = {2, 3, 4, 5, 6, 8, 16, 24, 32, 48, 72, 96, 128, 168, 208, 256};
    constexpr int wBounds[] = {1, 2, 3, 4, 6, 8, 16, 24, 32, 48, 80, 112, 152, 200, 256, 512};
    for (int m = 0, k = 0; m < 256; ++m) {
        while (m >= nBounds[k]) ++k;
        c.n[m] = static_cast<uint8_t>(k);
    }
    for (int x = 0, k = 0; x < 512; ++x) {
        while (x >= wBounds[k]) ++k;
        c.w[x] = static_cast<uint8_t>(k);
    }
    for (int d = 0; d < 256; ++d)
        c.t[d] = static_cast<uint8_t>(d == 0 ? 0 : d <= 2 ? 1 : d <= 5 ? 2 : d <= 9 ? 3 : 4);
    return c;
}

inline constexpr ContextClassTables kClassTables = makeContextClassTables();

struct ContextWindow;  // the sixteen context bytes of one position

// Fills the tables every context model shares. Models fill them on first use; a program that
// starts models on several threads calls this first, on one thread (the cross build does not
// guard the first use of a local static).
void prepareContextTables();

class ContextModel {
  public:
    static constexpr int kMaxSlots = 32;
    static constexpr int kMaxOrder = 16;
    static constexpr int kSeeSize = 40960;
    static constexpr int kMatchSize = 160;
    static constexpr uint32_t kHashHeads = 131072;
    // Positions kept per context hash, newest first: the first of them is the hash's head, the
    // others follow the links of its chain, so the search finds all its candidates at once.
    static constexpr uint32_t kRecent = 20;
    static constexpr uint32_t kMinCodedMatch = 20;

    enum Kind : uint8_t { kUniform, kOrder0, kByte, kPair, kTriple, kQuad, kSparseQuad, kLong };

    // Where a context belongs in its slot's kind: table index or chain head, and the key of the
    // hashed kinds (the chain index of the long ones).
    struct Place {
        uint32_t place;
        uint32_t key;
    };

    struct Slot {
        Kind kind;
        uint8_t order;    // context bytes; read only for long contexts
        uint8_t dist[4];  // context distances of the byte, pair and sparse kinds
        int8_t replaceDistance;
        int16_t bonus;
        int8_t groupOffset;
        uint8_t tableBits;  // hashed kinds: log2 of the chain heads
        uint8_t fineBits;   // long contexts: log2 of the chain heads per chain index
        NodeRef* table;     // the kind's table or chain heads (none for the uniform slot)
        uint32_t tableSize;
        // Long contexts: per chain index, historyBase_ when its chains last held no expired node.
        uint32_t* cleanBase;
        NodeRef node;
        int foundIndex;
    };

    ContextModel() = default;
    ~ContextModel() { finish(); }
    ContextModel(const ContextModel&) = delete;
    ContextModel& operator=(const ContextModel&) = delete;

    // Allocates and initialises everything; kErrOutOfMemory when memory is short.
    ErrorCode start(uint32_t modelSize, uint32_t bufferSize, bool structured);
    // The bytes start allocates for these parameters.
    static uint64_t memoryFor(uint32_t modelSize, uint32_t bufferSize, bool structured);
    // Releases every table. Safe to call more than once.
    void finish();

    // One byte through the model. The coder policy provides:
    //   static constexpr bool kDecoding;
    //   int binary(uint32_t count0, uint32_t count1, int bit)   // decodes, or encodes bit
    //   uint32_t target(uint32_t total)                         // decoder only
    //   void narrow(uint32_t cumulative, uint32_t frequency, uint32_t total)
    // byte is the value to encode (ignored when decoding). Returns the byte, or -1 when damaged
    // data leaves the candidate loop without one (then nothing was updated).
    template <class Coder>
    int codeByte(Coder& coder, int byte);

    // --- Introspection for tests and statistics ---
    int slotCount() const { return slotCount_; }
    int firstLongSlot() const { return firstLongSlot_; }
    const Slot& slot(int s) const { return slots_[s]; }
    const ContextNode* node(NodeRef r) const { return pool_.node(r); }
    const NodePool& pool() const { return pool_; }
    uint32_t nodeCount() const { return nodeCount_; }
    uint32_t position() const { return position_; }
    uint32_t historyBase() const { return historyBase_; }
    uint8_t globalAge() const { return globalAge_; }
    uint32_t restarts() const { return restarts_; }
    uint32_t ageings() const { return ageings_; }
    uint32_t matchCoded() const { return matchCoded_; }
    uint32_t slides() const { return slides_; }
    unsigned seeNoEscape(int i) const { return see_[i].noEscape; }
    unsigned seeEscape(int i) const { return see_[i].escape; }

    // Node operations (also exercised directly by tests). Each keeps the node's invariants.
    static void halveNode(ContextNode* n);
    // Ages the node by d = globalAge - age steps (1 to 255) and stamps it with globalAge.
    static void ageCounts(ContextNode* n, uint8_t globalAge);
    // Counts entry i once more and moves it in front of entries with smaller counts.
    static void countSymbol(ContextNode* n, unsigned i);
    // Halves the counts when the last one is above 2, then appends (1, b); the node must have
    // room for one more entry.
    static void appendSymbol(ContextNode* n, unsigned b);

    // Class tables: symbol-count distance T, starting counts B, symbol count N, total W.

    static int countClass(unsigned d) { return kClassTables.t[d > 255 ? 255 : d]; }
    static int startCount(unsigned i) { return i < 3 ? (i == 0 ? 1 : 2) : 3; }
    static int symbolClass(unsigned m) { return kClassTables.n[m > 255 ? 255 : m]; }
    static int totalClass(unsigned t) { return kClassTables.w[t > 511 ? 511 : t]; }

    // Escape-estimation context of slot s for symbol-count argument m and total argument t.
    int escapeIndex(int s, unsigned m, unsigned t) const;

  private:
    friend struct ContextModelProbe;  // tests reach the individual rules through it

    // Calls f with std::true_type for the structured slot layout, std::false_type for the plain.
    template <class F>
    void withLayout(F f) {
        if (structured_)
            f(std::true_type{});
        else
            f(std::false_type{});
    }
    void prepareContexts();
    void checkGrowth();
    void restartModel();
    NodeRef lookup(Slot& s, const uint8_t* p);
    NodeRef find(Slot& s, const uint8_t* p);
    NodeRef findHashed(Slot& s, Place at);
    template <int L>
    NodeRef findLong(Slot& s, Place at, const uint8_t* p);
    template <bool S, size_t I>
    void findAt(const uint8_t* p, Place at);
    template <bool S, size_t... I>
    void findAll(const uint8_t* p, std::index_sequence<I...>);
    template <bool S>
    void prepareContextsFor();
    void releaseExpired(Slot& s, uint32_t chain);
    void preparePlaces(const uint8_t* p);
    template <bool Structured>
    void preparePlacesFor(const uint8_t* p);
    template <bool S>
    void prefetchNodes();
    void insert(Slot& s, NodeRef r);
    void replace(Slot& s, NodeRef r);
    void clearKind(Slot& s);
    void ageSlot(Slot& s);
    NodeRef createNode(unsigned b);
    void addSymbol(Slot& s, unsigned b);
    void rescale(Slot& s);
    struct Ranking;
    template <bool S, int I>
    void rateSlot(Ranking& k);
    template <bool S, size_t... I>
    void selectCandidatesFor(std::index_sequence<I...>);
    template <bool S>
    void updateModelFor(int s, unsigned b);
    int lastIndexOf(int s) const;  // lastIndex of the slot's node, 255 for slot 0, -1 for none
    // The part of the escape context fixed by the slot and its neighbour below: slot index and
    // the class of the difference of their symbol counts.
    static int escapeBase(int s, int last, int lastBelow) {
        int d =
            lastBelow < 0 ? 0 : countClass(static_cast<unsigned>(std::max(0, lastBelow - last)));
        return (s - 1) + 8192 * d;
    }
    static int escapeIndexFrom(int base, unsigned m, unsigned t) {
        return base + 32 * kClassTables.n[m] + 512 * kClassTables.w[t > 511 ? 511 : t];
    }
    void findMatch();
    void prefetchCandidates();
    template <bool S>
    void placesFor(ContextWindow window, Place* __restrict out);  // a copy: out cannot alias it
    template <bool S>
    void prefetchGuess(const uint8_t* p, uint8_t guess);
    void seedLongContexts();
    template <bool S>
    void seedLongContextsFor();
    bool matchUsable(uint32_t& index, int& rating) const;
    void updateModel(int s, unsigned b);
    void updateMatch(unsigned b);
    void slideHistory();

    // Counts outcome e of a two-way decision by step; both counts are halved (rounding up) when
    // their sum passes 4740.
    static void adaptDecision(uint16_t& count0, uint16_t& count1, int e, int step) {
        uint16_t& c = e ? count1 : count0;
        c = static_cast<uint16_t>(c + step);
        if (count0 + count1 > 4740) {
            count0 = static_cast<uint16_t>((count0 + 1) >> 1);
            count1 = static_cast<uint16_t>((count1 + 1) >> 1);
        }
    }
    void adaptEscape(uint32_t i, int e) { adaptDecision(see_[i].noEscape, see_[i].escape, e, 4); }
    void adaptMatch(uint32_t i, int e) { adaptDecision(matchMiss_[i], matchHit_[i], e, 10); }

    template <class Coder>
    [[gnu::always_inline]] int codeEscape(Coder& coder, int s, unsigned m, unsigned t, int bit);
    template <class Coder>
    int codeFirst(Coder& coder, int s, int byte);
    template <class Coder>
    int codeExcluded(Coder& coder, int s, int byte);
    template <class Coder>
    int codeUniformExcluded(Coder& coder, int byte);

    Place& placeOf(const Slot& s) { return places_[&s - slots_]; }
    bool isExcluded(unsigned b) const { return excluded_[b] == stamp_; }
    void exclude(unsigned b) { excluded_[b] = stamp_; }
    uint8_t* cell() { return history_ + (position_ - historyBase_); }

    // Parameters
    uint32_t modelSize_ = 0;
    uint32_t bufferSize_ = 0;
    bool structured_ = false;
    const uint16_t* log_ = nullptr;

    NodePool pool_;
    Slot slots_[kMaxSlots] = {};
    int slotCount_ = 0;
    int firstLongSlot_ = 0;
    NodeRef* tables_ = nullptr;  // every kind's table in one allocation
    uint32_t* cleanBases_ = nullptr;

    uint32_t excluded_[256] = {};
    uint32_t stamp_ = 1;
    bool escaped_ = false;
    uint8_t globalAge_ = 0;
    uint32_t nodeCount_ = 0;
    bool restartPending_ = false;

    uint8_t* history_ = nullptr;
    uint32_t historyBase_ = 0;
    uint32_t position_ = 0;
    uint32_t* records_ = nullptr;
    uint32_t* hashHeads_ = nullptr;  // kRecent positions per context hash
    uint32_t contextHash_ = 0;
    uint32_t lastFour_ = 0;
    uint32_t matchIndex_ = 0;
    uint32_t matchLength_ = 0;

    // Escape estimation counts, the two outcomes of one context side by side.
    struct EscapeCounts {
        uint16_t noEscape;
        uint16_t escape;
    };
    EscapeCounts see_[kSeeSize] = {};
    uint16_t matchMiss_[kMatchSize] = {};
    uint16_t matchHit_[kMatchSize] = {};

    uint32_t growthRing_[4] = {};
    int ringIndex_ = 0;
    uint32_t lastRestartPos_ = 0;
    uint32_t lastAgeingPos_ = 0;

    // Places of the current byte's contexts, remembered by the lookups for the update; the
    // update replaces them by the coming byte's (placesReady_) once it has used them.
    bool placesReady_ = false;
    // The places of the byte after the current one if it is guessByte_ (-1: no guess) are
    // computed ahead in the other set; a right guess swaps the two.
    Place placeSets_[2][kMaxSlots] = {};
    Place* places_ = placeSets_[0];
    Place* guessPlaces_ = placeSets_[1];
    int guessByte_ = -1;

    // Per-byte cache of the candidate slots' nodes (valid from the end of prepareContexts to the
    // update) and the fixed part of their escape contexts.
    ContextNode* nodes_[kMaxSlots] = {};
    int escBase_[kMaxSlots] = {};

    // Result of selectCandidatesFor.
    int stack_[kMaxSlots] = {};
    int stackSize_ = 0;
    int best_ = 0;
    int running_ = 0;

    // Statistics (not part of the model).
    uint32_t restarts_ = 0;
    uint32_t ageings_ = 0;
    uint32_t matchCoded_ = 0;
    uint32_t slides_ = 0;
};

// --- Record fields of the match model: distance (21 bits), state (4), minimum length (7) ---
inline uint32_t recordDistance(uint32_t r) {
    return r & 0x1FFFFFu;
}
inline uint32_t recordState(uint32_t r) {
    return (r >> 21) & 15u;
}
inline uint32_t recordMinLength(uint32_t r) {
    return r >> 25;
}
inline uint32_t makeRecord(uint32_t distance, uint32_t state, uint32_t minLength) {
    return distance | (state << 21) | (minLength << 25);
}

template <class Coder>
inline int ContextModel::codeEscape(Coder& coder, int s, unsigned m, unsigned t, int bit) {
    uint32_t i = static_cast<uint32_t>(escapeIndexFrom(escBase_[s], m, t));
    int e = coder.binary(see_[i].noEscape, see_[i].escape, bit);
    adaptEscape(i, e);
    return e;
}

// A frequency target at or beyond the total can only come from damaged data. The decoder then
// narrows to the first unit anyway: getFrequency has left the unit width in the coder's range,
// and the next decision on it (of this model or of the line-break filter) would divide that
// small range down to nothing and never renormalise.
//
// First try in a slot: escape decision (unless the node holds all 256 values), then the symbol
// among all of the node's entries.
template <class Coder>
int ContextModel::codeFirst(Coder& coder, int s, int byte) {
    Slot& sl = slots_[s];
    uint8_t* p = cell();
    if (s == 0) {
        // The uniform node: 256 entries of count 1 in symbol order.
        sl.foundIndex = 256;
        unsigned v;
        if constexpr (Coder::kDecoding) {
            v = coder.target(256);
            if (v >= 256) {
                coder.narrow(0, 1, 256);  // damaged data: keep the coder usable
                for (unsigned b = 0; b < 256; ++b) exclude(b);
                escaped_ = true;
                return -1;
            }
        } else {
            v = static_cast<unsigned>(byte);
        }
        coder.narrow(v, 1, 256);
        *p = static_cast<uint8_t>(v);
        sl.foundIndex = static_cast<int>(v);
        return static_cast<int>(v);
    }
    ContextNode* n = nodes_[s];
    unsigned last = n->lastIndex;
    unsigned k = last + 1;
    sl.foundIndex = static_cast<int>(k);
    int at = -1;
    if constexpr (!Coder::kDecoding) {
        for (unsigned i = 0; i <= last; ++i) {
            if (n->symbol(i) == static_cast<unsigned>(byte)) {
                at = static_cast<int>(i);
                break;
            }
        }
    }
    if (last < 255 && codeEscape(coder, s, k, n->total, at < 0 ? 1 : 0)) {
        for (unsigned i = 0; i <= last; ++i) exclude(n->symbol(i));
        escaped_ = true;
        return -1;
    }
    unsigned total = n->total;
    if constexpr (Coder::kDecoding) {
        uint32_t f = coder.target(total);
        unsigned cum = 0;
        for (unsigned i = 0; i <= last; ++i) {
            unsigned c = n->count(i);
            if (f < cum + c) {
                coder.narrow(cum, c, total);
                unsigned v = n->symbol(i);
                sl.foundIndex = static_cast<int>(i);
                *p = static_cast<uint8_t>(v);
                return static_cast<int>(v);
            }
            cum += c;
        }
        coder.narrow(0, 1, total);  // damaged data: keep the coder usable
        for (unsigned i = 0; i <= last; ++i) exclude(n->symbol(i));
        escaped_ = true;
        return -1;
    } else {
        unsigned cum = 0;
        for (int i = 0; i < at; ++i) cum += n->count(static_cast<unsigned>(i));
        coder.narrow(cum, n->count(static_cast<unsigned>(at)), total);
        sl.foundIndex = at;
        *p = static_cast<uint8_t>(byte);
        return byte;
    }
}

// Slot 0 after an escape: the values not yet excluded, each with count 1, in symbol order.
template <class Coder>
int ContextModel::codeUniformExcluded(Coder& coder, int byte) {
    Slot& sl = slots_[0];
    sl.foundIndex = 256;
    unsigned sum = 0;
    for (unsigned b = 0; b < 256; ++b) sum += isExcluded(b) ? 0 : 1;
    if (sum == 0) {
        escaped_ = true;
        return -1;
    }
    unsigned v;
    if constexpr (Coder::kDecoding) {
        uint32_t f = coder.target(sum);
        if (f >= sum) {
            coder.narrow(0, 1, sum);  // damaged data: keep the coder usable
            escaped_ = true;
            return -1;
        }
        unsigned seen = 0;
        for (v = 0; v < 256; ++v) {
            if (isExcluded(v)) continue;
            if (seen == f) break;
            ++seen;
        }
        coder.narrow(f, 1, sum);
    } else {
        v = static_cast<unsigned>(byte);
        unsigned cum = 0;
        for (unsigned b = 0; b < v; ++b) cum += isExcluded(b) ? 0 : 1;
        coder.narrow(cum, 1, sum);
    }
    *cell() = static_cast<uint8_t>(v);
    return static_cast<int>(v);
}

// A try after an escape: only the entries not yet excluded take part; they are excluded as they
// are listed.
template <class Coder>
int ContextModel::codeExcluded(Coder& coder, int s, int byte) {
    if (s == 0) return codeUniformExcluded(coder, byte);
    Slot& sl = slots_[s];
    ContextNode* n = nodes_[s];
    unsigned last = n->lastIndex;
    sl.foundIndex = static_cast<int>(last + 1);
    uint8_t listIndex[256];
    uint16_t listEnd[256];  // the sum of the counts listed up to and including each entry
    unsigned m = 0, sum = 0;
    int at = -1;  // position of the byte in the list (encoder)
    const uint32_t stamp = stamp_;
    for (unsigned i = 0; i <= last; ++i) {
        unsigned sym = n->symbol(i);
        if (excluded_[sym] == stamp) continue;
        excluded_[sym] = stamp;
        if constexpr (!Coder::kDecoding) {
            if (sym == static_cast<unsigned>(byte)) at = static_cast<int>(m);
        }
        listIndex[m] = static_cast<uint8_t>(i);
        sum += n->count(i);
        listEnd[m] = static_cast<uint16_t>(sum);
        ++m;
    }
    if (m == 0) {
        escaped_ = true;
        return -1;
    }
    if (last < 255 && codeEscape(coder, s, m, sum, at < 0 ? 1 : 0)) {
        escaped_ = true;
        return -1;
    }
    unsigned j;
    if constexpr (Coder::kDecoding) {
        uint32_t f = coder.target(sum);
        for (j = 0; j < m; ++j) {
            if (f < listEnd[j]) break;
        }
        if (j == m) {
            coder.narrow(0, 1, sum);  // damaged data: keep the coder usable
            escaped_ = true;
            return -1;
        }
    } else {
        j = static_cast<unsigned>(at);
    }
    unsigned i = listIndex[j];
    unsigned c = n->count(i);
    coder.narrow(listEnd[j] - c, c, sum);
    sl.foundIndex = static_cast<int>(i);
    unsigned v = n->symbol(i);
    *cell() = static_cast<uint8_t>(v);
    return static_cast<int>(v);
}

template <class Coder>
int ContextModel::codeByte(Coder& coder, int byte) {
    prepareContexts();  // selects the candidates too
    escaped_ = false;

    if (matchIndex_ != 0 && matchLength_ >= kMinCodedMatch) {  // shorter matches are never coded
        uint32_t i;
        int rating;
        if (matchUsable(i, rating) && rating >= best_ + running_) {
            unsigned predicted = history_[matchIndex_];
            int e = coder.binary(matchMiss_[i], matchHit_[i],
                                 static_cast<unsigned>(byte) == predicted ? 1 : 0);
            adaptMatch(i, e);
            if (e) {
                *cell() = static_cast<uint8_t>(predicted);
                ++matchCoded_;
                updateModel(slotCount_ - 1, predicted);
                return static_cast<int>(predicted);
            }
            escaped_ = true;
            exclude(predicted);
        }
    }

    for (int j = stackSize_ - 1; j >= 0; --j) {
        int s = stack_[j];
        int v = -1;
        if (!escaped_) v = codeFirst(coder, s, byte);
        if (v < 0) v = codeExcluded(coder, s, byte);
        if (v >= 0) {
            updateModel(s, static_cast<unsigned>(v));
            return v;
        }
    }
    return -1;
}

}  // namespace jq
