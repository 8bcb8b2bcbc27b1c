#include "methods/context/context_model.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "methods/context/large_memory.h"
#include "methods/context/log_table.h"

namespace jq {

namespace {

struct SlotSpec {
    bool structuredOnly;
    ContextModel::Kind kind;
    uint8_t order;
    uint8_t dist[4];
    int8_t replaceDistance;
    int16_t bonus;
    int8_t groupOffset;
};

using K = ContextModel::Kind;

// The slot table of a structured block; a plain block keeps the rows not marked structuredOnly,
// in the same order. The quad kind is the sparse kind over distances 4, 3, 2, 1.
constexpr SlotSpec kSlotTable[] = {
    {false, K::kUniform, 0, {0, 0, 0, 0}, 1, 0, -1},
    {false, K::kOrder0, 0, {0, 0, 0, 0}, 1, 0, 0},
    {true, K::kByte, 1, {13, 0, 0, 0}, 1, 0, 0},
    {true, K::kByte, 1, {4, 0, 0, 0}, 2, 0, 0},
    {true, K::kByte, 1, {2, 0, 0, 0}, 1, 0, 0},
    {false, K::kByte, 1, {1, 0, 0, 0}, 1, 0, 0},
    {true, K::kPair, 2, {4, 8, 0, 0}, 1, -300, 0},
    {true, K::kPair, 2, {1, 5, 0, 0}, 1, -300, 1},
    {true, K::kPair, 2, {3, 4, 0, 0}, 1, -250, 2},
    {true, K::kPair, 2, {2, 3, 0, 0}, 1, -200, 3},
    {false, K::kPair, 2, {1, 2, 0, 0}, 1, 0, 0},
    {false, K::kTriple, 3, {1, 2, 3, 0}, 1, 0, 0},
    {true, K::kSparseQuad, 4, {4, 8, 12, 16}, 1, -200, 0},
    {true, K::kSparseQuad, 4, {3, 4, 7, 8}, 1, -200, 1},
    {true, K::kSparseQuad, 4, {1, 5, 9, 13}, 1, -200, 2},
    {true, K::kSparseQuad, 4, {2, 3, 6, 7}, 1, -200, 3},
    {true, K::kSparseQuad, 4, {1, 2, 5, 6}, 1, -200, 4},
    {false, K::kQuad, 4, {4, 3, 2, 1}, 1, 0, 0},
    {false, K::kLong, 5, {0, 0, 0, 0}, 1, 0, 0},
    {false, K::kLong, 8, {0, 0, 0, 0}, 1, 0, 0},
    {false, K::kLong, 12, {0, 0, 0, 0}, 1, 0, 0},
    {false, K::kLong, 16, {0, 0, 0, 0}, 1, 0, 0},
};

// The format fixes which nodes exist, not how they are found, so the chain heads grow with the
// pool: log2 of a head per 64 pool bytes.
int headBitsOf(uint32_t modelSize) {
    return 31 - __builtin_clz(std::max(modelSize >> 6, 1u));
}

// log2 of the chain heads of a hashed kind: at most 2^20, as more cost memory for little speed.
uint8_t tableBitsOf(ContextModel::Kind k, uint32_t modelSize) {
    switch (k) {
        case K::kPair:
            return 16;  // the key itself
        case K::kTriple:
        case K::kQuad:
        case K::kSparseQuad:
            return static_cast<uint8_t>(std::clamp(headBitsOf(modelSize), 15, 20));
        default:
            return 0;
    }
}

// log2 of the chain heads a long context keeps per chain index of its hash (2^16 indexes), at
// the full density up to the largest model (2^22 heads at 256 MiB). A long lookup that finds
// nothing walks its whole chain, a node and a history compare per step, and binary data makes
// many such lookups: capped at 2^20 heads, a 256 MiB model of x86 code decoded a tenth slower.
uint8_t fineBitsOf(uint32_t modelSize) {
    return static_cast<uint8_t>(std::max(headBitsOf(modelSize) - 16, 0));
}

// The slots of a structured (S) or plain block, as a compile-time table.
template <bool S>
constexpr auto layoutOf() {
    std::array<SlotSpec, S ? 22 : 10> a{};
    size_t n = 0;
    for (const SlotSpec& row : kSlotTable)
        if (S || !row.structuredOnly) a[n++] = row;
    return a;
}
template <bool S>
inline constexpr auto kLayout = layoutOf<S>();

// The first slot of the layout above the order-0 and byte kinds, whose tables are small.
template <bool S>
constexpr size_t firstLargeOf() {
    size_t s = 1;
    while (kLayout<S>[s].kind == K::kOrder0 || kLayout<S>[s].kind == K::kByte) ++s;
    return s;
}
template <bool S>
inline constexpr size_t kFirstLarge = firstLargeOf<S>();

uint32_t tableSizeOf(const ContextModel::Slot& s) {
    switch (s.kind) {
        case K::kUniform:
            return 0;
        case K::kOrder0:
            return 1;
        case K::kByte:
            return 512;
        case K::kLong:
            return 65536u << s.fineBits;
        default:
            return 1u << s.tableBits;
    }
}

// Little-endian words of the history.
inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline uint32_t mixWords(uint32_t x, uint32_t y) {
    return (x << 1) ^ (x >> 14) ^ (y >> 16) ^ (y >> 1);
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The order bytes before q equal those before p.
inline bool sameContext(const uint8_t* q, const uint8_t* p, int order) {
    switch (order) {
        case 5:
            return load32(q - 4) == load32(p - 4) && q[-5] == p[-5];
        case 8:
            return load64(q - 8) == load64(p - 8);
        case 12:
            return load64(q - 8) == load64(p - 8) && load32(q - 12) == load32(p - 12);
        default:
            return load64(q - 8) == load64(p - 8) && load64(q - 16) == load64(p - 16);
    }
}

// Chain head of a hashed key among 2^bits heads.
inline uint32_t keyPlace(uint32_t key, int bits) {
    return (key * 0x9E3779B1u) >> (32 - bits);
}

void ensureRankTables();

}  // namespace

uint64_t ContextModel::memoryFor(uint32_t modelSize, uint32_t bufferSize, bool structured) {
    uint64_t tables = 0;
    int longSlots = 0;
    for (const SlotSpec& row : kSlotTable) {
        if (row.structuredOnly && !structured) continue;
        Slot s{};
        s.kind = row.kind;
        s.tableBits = tableBitsOf(row.kind, modelSize);
        s.fineBits = row.kind == K::kLong ? fineBitsOf(modelSize) : 0;
        tables += tableSizeOf(s);
        longSlots += row.kind == K::kLong;
    }
    return uint64_t{modelSize} + uint64_t{bufferSize} * (1 + sizeof(uint32_t)) +
           sizeof(uint32_t) * uint64_t{kHashHeads} * kRecent + tables * sizeof(NodeRef) +
           uint64_t{65536} * sizeof(uint32_t) * static_cast<uint64_t>(longSlots);
}

ErrorCode ContextModel::start(uint32_t modelSize, uint32_t bufferSize, bool structured) {
    finish();
    modelSize_ = modelSize;
    bufferSize_ = bufferSize;
    structured_ = structured;
    log_ = logTable();
    ensureRankTables();

    if (!pool_.create(modelSize)) return kErrOutOfMemory;
    history_ = static_cast<uint8_t*>(allocateLarge(bufferSize));
    hashHeads_ =
        static_cast<uint32_t*>(allocateLargeZeroed(sizeof(uint32_t) * kHashHeads * kRecent));
    records_ = static_cast<uint32_t*>(allocateLarge(sizeof(uint32_t) * size_t{bufferSize}));
    if (!history_ || !hashHeads_ || !records_) {
        finish();
        return kErrOutOfMemory;
    }
    std::memset(history_, 0, 16);
    position_ = 16;
    historyBase_ = 0;
    for (int i = 0; i < 16; ++i) records_[i] = makeRecord(0, 1, 0);

    slotCount_ = 0;
    size_t tableTotal = 0;
    for (const SlotSpec& row : kSlotTable) {
        if (row.structuredOnly && !structured) continue;
        Slot& s = slots_[slotCount_++];
        s = Slot{};
        s.kind = row.kind;
        s.order = row.order;
        std::memcpy(s.dist, row.dist, 4);
        s.replaceDistance = row.replaceDistance;
        s.bonus = row.bonus;
        s.groupOffset = row.groupOffset;
        s.tableBits = tableBitsOf(row.kind, modelSize);
        s.fineBits = row.kind == K::kLong ? fineBitsOf(modelSize) : 0;
        s.tableSize = tableSizeOf(s);
        tableTotal += s.tableSize;
        s.foundIndex = -1;
    }
    firstLongSlot_ = structured ? 18 : 6;
    int longSlots = slotCount_ - firstLongSlot_;
    tables_ = static_cast<NodeRef*>(allocateLargeZeroed(tableTotal * sizeof(NodeRef)));
    cleanBases_ = static_cast<uint32_t*>(
        std::calloc(size_t{65536} * static_cast<size_t>(longSlots), sizeof(uint32_t)));
    if (!tables_ || !cleanBases_) {
        finish();
        return kErrOutOfMemory;
    }
    size_t offset = 0;
    for (int i = 0; i < slotCount_; ++i) {
        slots_[i].table = tables_ + offset;
        offset += slots_[i].tableSize;
        if (i >= firstLongSlot_) slots_[i].cleanBase = cleanBases_ + 65536 * (i - firstLongSlot_);
    }

    std::memset(excluded_, 0, sizeof excluded_);
    stamp_ = 1;
    nodeCount_ = 0;
    restartPending_ = false;
    globalAge_ = 0;
    for (int i = 0; i < kSeeSize; ++i) {
        int b = startCount(static_cast<unsigned>(i >> 13));
        see_[i].noEscape = static_cast<uint16_t>(b + ((i >> 9) & 15));
        see_[i].escape = static_cast<uint16_t>(b);
    }
    for (int i = 0; i < kMatchSize; ++i) {
        int b = startCount(static_cast<unsigned>(i >> 5));
        matchMiss_[i] = static_cast<uint16_t>(b + ((i >> 3) & 3));
        matchHit_[i] = static_cast<uint16_t>(b + 7 * (i & 7) + 3 + ((i >> 3) & 3));
    }
    std::memset(growthRing_, 0, sizeof growthRing_);
    ringIndex_ = 0;
    lastRestartPos_ = 0;
    lastAgeingPos_ = 0;
    matchIndex_ = 0;
    matchLength_ = 0;
    placesReady_ = false;
    guessByte_ = -1;
    restarts_ = ageings_ = matchCoded_ = slides_ = 0;
    return kOk;
}

void ContextModel::finish() {
    std::free(tables_);
    tables_ = nullptr;
    std::free(cleanBases_);
    cleanBases_ = nullptr;
    std::free(records_);
    records_ = nullptr;
    std::free(hashHeads_);
    hashHeads_ = nullptr;
    std::free(history_);
    history_ = nullptr;
    pool_.release();
    slotCount_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Kinds

// The context bytes of one position, read once for every slot.
struct ContextWindow {
    uint8_t raw[16];  // p[-16] to p[-1]
    uint32_t w0, w1, w2, w3;
    explicit ContextWindow(const uint8_t* p) {
        std::memcpy(raw, p - 16, 16);
        words();
    }
    // The window of the byte after p's, as if p held next.
    ContextWindow(const uint8_t* p, uint8_t next) {
        std::memcpy(raw, p - 15, 15);
        raw[15] = next;
        words();
    }
    void words() {
        w0 = load32(raw + 12);
        w1 = load32(raw + 8);
        w2 = load32(raw + 4);
        w3 = load32(raw);
    }
    uint32_t at(int d) const { return raw[16 - d]; }  // p[-d]
};

// placeOf for slot I of the layout, with the slot's kind and distances fixed at compile time.
template <bool S, size_t I>
inline void placeAt(const ContextModel::Slot& s, const ContextWindow& c, ContextModel::Place& at) {
    constexpr SlotSpec sp = kLayout<S>[I];
    uint32_t& idx = at.place;
    uint32_t& key = at.key;
    if constexpr (sp.kind == K::kUniform || sp.kind == K::kOrder0) {
        idx = 0;
        key = 0;
    } else if constexpr (sp.kind == K::kByte) {
        idx = c.at(sp.dist[0]) + 256u * (c.at(sp.dist[0] + 1) >> 7);
        key = 0;
    } else if constexpr (sp.kind == K::kPair) {
        key = c.at(sp.dist[0]) + 256u * c.at(sp.dist[1]);
        idx = key;
    } else if constexpr (sp.kind == K::kTriple) {
        key = __builtin_bswap32(c.w0) & 0xFFFFFF;  // p[-1] + 256 p[-2] + 65536 p[-3]
        idx = keyPlace(key, s.tableBits);
    } else if constexpr (sp.kind == K::kQuad) {
        key = c.w0;  // p[-4] + 256 p[-3] + 65536 p[-2] + 16777216 p[-1]
        idx = keyPlace(key, s.tableBits);
    } else if constexpr (sp.kind == K::kSparseQuad) {
        key = c.at(sp.dist[0]) + 256u * c.at(sp.dist[1]) + 65536u * c.at(sp.dist[2]) +
              16777216u * c.at(sp.dist[3]);
        idx = keyPlace(key, s.tableBits);
    } else {
        constexpr int order = sp.order;
        uint32_t spread = c.w0 * 0x9E3779B1u;
        if constexpr (order == 5) {
            key = (c.w0 ^ (c.w0 >> 15) ^ (c.at(5) << 3)) & 0xFFFF;
            spread ^= c.at(5) * 0x85EBCA77u;
        } else {
            uint32_t g = mixWords(c.w1, c.w0);
            spread ^= c.w1 * 0x85EBCA77u;
            if constexpr (order == 8) {
                key = g & 0xFFFF;
            } else if constexpr (order == 12) {
                key = ((c.w2 >> 7) ^ g) & 0xFFFF;
                spread ^= c.w2 * 0xC2B2AE3Du;
            } else {
                key = (g ^ (mixWords(c.w3, c.w2) << 1)) & 0xFFFF;
                spread ^= c.w2 * 0xC2B2AE3Du;
                spread ^= c.w3 * 0x27D4EB2Fu;
            }
        }
        // key << fineBits, with the top fineBits bits of spread below it
        idx = static_cast<uint32_t>(((uint64_t{key} << 32) | spread) >> (32 - s.fineBits));
    }
}

template <bool S, size_t... I>
inline void placesAt(ContextModel::Slot* slots, const ContextWindow& c, ContextModel::Place* out,
                     std::index_sequence<I...>) {
    (placeAt<S, I + 1>(slots[I + 1], c, out[I + 1]), ...);
}

// Computes every slot's place for the context in c and starts loading the table entries and
// the row of recent positions of its match hash.
template <bool S>
void ContextModel::placesFor(const ContextWindow window, Place* __restrict out) {
    constexpr size_t n = kLayout<S>.size();
    placesAt<S>(slots_, window, out, std::make_index_sequence<n - 1>());
    // The order-0 and byte tables are small and stay in the cache; the others are loaded ahead.
    for (size_t s = kFirstLarge<S>; s < n; ++s) __builtin_prefetch(slots_[s].table + out[s].place);
    const uint32_t* recent =
        hashHeads_ + kRecent * ((window.w0 ^ (window.w0 >> 15) ^ (window.at(5) << 3)) & 0x1FFFF);
    __builtin_prefetch(recent);
    __builtin_prefetch(recent + kRecent - 1);
}

// The places of the byte whose cell is p.
template <bool S>
void ContextModel::preparePlacesFor(const uint8_t* p) {
    placesFor<S>(ContextWindow(p), places_);
    placesReady_ = true;
}

// The places the byte after p's takes if p's byte is guess, computed (and their tables loaded)
// ahead; the update takes them over when the guess was right.
template <bool S>
void ContextModel::prefetchGuess(const uint8_t* p, uint8_t guess) {
    placesFor<S>(ContextWindow(p, guess), guessPlaces_);
    guessByte_ = guess;
}

void ContextModel::preparePlaces(const uint8_t* p) {
    withLayout([&](auto structured) { preparePlacesFor<decltype(structured)::value>(p); });
}

// Starts loading the first node of every slot's chain for the coming byte.
template <bool S>
void ContextModel::prefetchNodes() {
    constexpr int n = static_cast<int>(kLayout<S>.size());
    for (int s = static_cast<int>(kFirstLarge<S>); s < n; ++s) {
        NodeRef r = slots_[s].table[places_[s].place];
        if (r) __builtin_prefetch(pool_.node(r));
    }
}

NodeRef ContextModel::lookup(Slot& s, const uint8_t* p) {
    preparePlaces(p);
    placesReady_ = false;
    return find(s, p);
}

NodeRef ContextModel::find(Slot& s, const uint8_t* p) {
    Place at = placeOf(s);
    switch (s.kind) {
        case K::kUniform:
            return 0;
        case K::kOrder0:
        case K::kByte:
            return s.table[at.place];
        case K::kLong:
            switch (s.order) {
                case 5:
                    return findLong<5>(s, at, p);
                case 8:
                    return findLong<8>(s, at, p);
                case 12:
                    return findLong<12>(s, at, p);
                default:
                    return findLong<16>(s, at, p);
            }
        default:
            return findHashed(s, at);
    }
}

// Hashed kinds: walks the chain of the remembered place for the full key and moves a found node
// to the front.
inline NodeRef ContextModel::findHashed(Slot& s, Place at) {
    NodeRef* head = s.table + at.place;
    uint32_t key = at.key;
    NodeRef prev = 0, cur = *head;
    while (cur) {
        ContextNode* n = pool_.node(cur);
        if (n->key == key) {
            if (prev) {
                pool_.node(prev)->setNext(n->next());
                n->setNext(*head);
                *head = cur;
            }
            return cur;
        }
        prev = cur;
        cur = n->next();
    }
    return 0;
}

// A long context's chains hold its nodes newest first: a lookup moves the node it finds to the
// front and the update stamps it with the current position, and new nodes go in front too. So the
// nodes whose context has left the history (position below historyBase_ + order) are always the
// oldest ones, behind any node a lookup can find, and a lookup that finds a node passes over none
// of them. A lookup that finds nothing passes over all of them and releases them; after that none
// can appear before the history slides again. That is what releaseExpired does, once per chain
// index and slide, without the walk over every node in between.
template <int L>
inline NodeRef ContextModel::findLong(Slot& s, Place at, const uint8_t* p) {
    uint32_t minKey = historyBase_ + static_cast<uint32_t>(L);
    NodeRef* head = s.table + at.place;
    NodeRef prev = 0, cur = *head;
    while (cur) {
        ContextNode* n = pool_.node(cur);
        if (n->key >= minKey && sameContext(history_ + (n->key - historyBase_), p, L)) {
            if (prev) {
                pool_.node(prev)->setNext(n->next());
                n->setNext(*head);
                *head = cur;
            }
            return cur;
        }
        prev = cur;
        cur = n->next();
    }
    if (s.cleanBase[at.key] != historyBase_) releaseExpired(s, at.key);
    return 0;
}

// Releases every expired node of a chain index.
void ContextModel::releaseExpired(Slot& s, uint32_t chain) {
    s.cleanBase[chain] = historyBase_;
    uint32_t minKey = historyBase_ + s.order;
    NodeRef* heads = s.table + (chain << s.fineBits);
    for (uint32_t j = 0; j < (1u << s.fineBits); ++j) {
        NodeRef prev = 0, cur = heads[j];
        while (cur) {
            ContextNode* n = pool_.node(cur);
            NodeRef next = n->next();
            if (n->key < minKey) {
                if (prev)
                    pool_.node(prev)->setNext(next);
                else
                    heads[j] = next;
                pool_.free(cur);
            } else {
                prev = cur;
            }
            cur = next;
        }
    }
}

void ContextModel::insert(Slot& s, NodeRef r) {
    ContextNode* n = pool_.node(r);
    const Place at = placeOf(s);
    switch (s.kind) {
        case K::kUniform:
            return;
        case K::kOrder0:
        case K::kByte:
            s.table[at.place] = r;
            return;
        case K::kLong:
            n->key = position_;
            break;
        default:
            n->key = at.key;
            break;
    }
    n->setNext(s.table[at.place]);
    s.table[at.place] = r;
}

void ContextModel::replace(Slot& s, NodeRef r) {
    if (s.kind != K::kUniform) s.table[placeOf(s).place] = r;
}

void ContextModel::clearKind(Slot& s) {
    if (s.tableSize) std::memset(s.table, 0, sizeof(NodeRef) * s.tableSize);
}

// ---------------------------------------------------------------------------------------------
// Node operations

// Divides every count by 2^shift; the entries from the first that reaches 0 on are dropped.
static void shiftCounts(ContextNode* n, unsigned shift) {
    unsigned c0 = n->count(0) >> shift;
    n->setCount(0, c0);
    unsigned total = c0;
    for (unsigned j = 1; j <= n->lastIndex; ++j) {
        unsigned c = n->count(j) >> shift;
        n->setCount(j, c);
        total += c;
        if (c == 0) {
            n->lastIndex = static_cast<uint8_t>(j - 1);
            break;
        }
    }
    n->total = static_cast<uint16_t>(total);
}

void ContextModel::halveNode(ContextNode* n) {
    shiftCounts(n, 1);
}

void ContextModel::ageCounts(ContextNode* n, uint8_t globalAge) {
    uint8_t d = static_cast<uint8_t>(globalAge - n->age);
    unsigned c0 = n->count(0);
    if (d <= 2 ? c0 == 1 : c0 <= 3) {
        // Only the first entry survives, with count 1.
        n->setCount(0, 1);
        n->lastIndex = 0;
        n->total = 1;
    } else {
        shiftCounts(n, d <= 2 ? 1 : 2);
    }
    n->age = globalAge;
}

void ContextModel::countSymbol(ContextNode* n, unsigned i) {
    uint16_t e = static_cast<uint16_t>(n->entries[i] + 1);  // count + 1 (never above 255)
    n->total = static_cast<uint16_t>(n->total + 1);
    unsigned c = e & 0xFFu;
    while (i > 0 && n->count(i - 1) < c) {
        n->entries[i] = n->entries[i - 1];
        --i;
    }
    n->entries[i] = e;
}

void ContextModel::appendSymbol(ContextNode* n, unsigned b) {
    unsigned last = n->lastIndex;
    if (n->count(last) > 2) {
        unsigned total = 0;
        for (int j = static_cast<int>(last); j >= 0; --j) {
            unsigned c = (n->count(static_cast<unsigned>(j)) + 1) >> 1;
            n->setCount(static_cast<unsigned>(j), c);
            total += c;
        }
        n->total = static_cast<uint16_t>(total);
    }
    n->entries[last + 1] = ContextNode::entry(1, b);
    n->lastIndex = static_cast<uint8_t>(last + 1);
    n->total = static_cast<uint16_t>(n->total + 1);
}

void ContextModel::ageSlot(Slot& s) {
    ContextNode* n = pool_.node(s.node);
    ageCounts(n, globalAge_);
    NodeRef r = pool_.resize(s.node, ContextNode::bytesFor(n->lastIndex + 1u));
    if (!r) {
        restartPending_ = true;
    } else if (r != s.node) {
        replace(s, r);
        s.node = r;
    }
}

NodeRef ContextModel::createNode(unsigned b) {
    NodeRef r = pool_.allocate(ContextNode::bytesFor(1));
    if (!r) {
        restartPending_ = true;
        return 0;
    }
    ContextNode* n = pool_.node(r);
    n->lastIndex = 0;
    n->total = 1;
    n->age = globalAge_;
    n->entries[0] = ContextNode::entry(1, b);
    ++nodeCount_;
    return r;
}

void ContextModel::addSymbol(Slot& s, unsigned b) {
    ContextNode* n = pool_.node(s.node);
    NodeRef r = pool_.resize(s.node, ContextNode::bytesFor(n->lastIndex + 2u));
    if (!r) {
        restartPending_ = true;
        return;
    }
    appendSymbol(pool_.node(r), b);
    replace(s, r);
    s.node = r;
}

void ContextModel::rescale(Slot& s) {
    ContextNode* n = pool_.node(s.node);
    if (n->count(0) != 255 && n->total <= 4399) return;
    halveNode(n);
    NodeRef r = pool_.resize(s.node, ContextNode::bytesFor(n->lastIndex + 1u));
    if (!r) {
        restartPending_ = true;
    } else if (r != s.node) {
        replace(s, r);
        s.node = r;
    }
}

// ---------------------------------------------------------------------------------------------
// Per-byte cycle

// The lookup and ageing of slot I, with its kind fixed at compile time.
template <bool S, size_t I>
void ContextModel::findAt(const uint8_t* p, Place at) {
    constexpr SlotSpec sp = kLayout<S>[I];
    Slot& sl = slots_[I];
    NodeRef r;
    if constexpr (sp.kind == K::kOrder0 || sp.kind == K::kByte || sp.kind == K::kPair) {
        r = sl.table[at.place];  // a pair's table is indexed by the whole key
    } else if constexpr (sp.kind == K::kLong) {
        r = findLong<sp.order>(sl, at, p);
    } else {
        r = findHashed(sl, at);
    }
    sl.node = r;
    sl.foundIndex = -1;
    if (r && pool_.node(r)->age < globalAge_) ageSlot(sl);
}

template <bool S, size_t... I>
void ContextModel::findAll(const uint8_t* p, std::index_sequence<I...>) {
    const Place* places = places_;
    (findAt<S, I + 1>(p, places[I + 1]), ...);
}

template <bool S>
void ContextModel::prepareContextsFor() {
    constexpr int n = static_cast<int>(kLayout<S>.size());
    if (position_ % 16384 == 0) checkGrowth();  // it acts on such positions only
    if (restartPending_) restartModel();
    uint8_t* p = cell();
    if (!placesReady_) preparePlacesFor<S>(p);
    placesReady_ = false;
    // A running match names the likely byte: the next byte's tables start loading now, and are
    // ready at the update when the guess was right.
    guessByte_ = -1;
    if (matchIndex_ != 0) prefetchGuess<S>(p, history_[matchIndex_]);
    slots_[0].node = 0;
    slots_[0].foundIndex = -1;
    lastFour_ = load32(p - 4);
    contextHash_ = (lastFour_ ^ (lastFour_ >> 15) ^ (static_cast<uint32_t>(p[-5]) << 3)) & 0x1FFFF;
    if (matchIndex_ == 0) prefetchCandidates();
    findAll<S>(p, std::make_index_sequence<n - 1>());
    if (matchIndex_ == 0) {
        findMatch();
        __builtin_prefetch(records_ + matchIndex_);  // read by the match step
    }
    if (matchIndex_ != 0) seedLongContextsFor<S>();
    // Without a match, the likeliest byte is the first symbol of the highest slot's node.
    if (guessByte_ < 0) {
        for (int s = n - 1; s > 0; --s) {
            if (NodeRef r = slots_[s].node) {
                prefetchGuess<S>(p, static_cast<uint8_t>(pool_.node(r)->symbol(0)));
                break;
            }
        }
    }
    selectCandidatesFor<S>(std::make_index_sequence<n - 1>());
}

void ContextModel::prepareContexts() {
    withLayout([&](auto structured) { prepareContextsFor<decltype(structured)::value>(); });
}

void ContextModel::checkGrowth() {
    if (position_ % 16384 != 0 || position_ - lastRestartPos_ < 16384) return;
    uint32_t a = growthRing_[ringIndex_];
    uint32_t b = growthRing_[(ringIndex_ + 1) & 3];
    uint32_t g = nodeCount_;
    auto s32 = [](uint32_t v) { return static_cast<int32_t>(v); };
    int32_t recent = s32((g - a) * 470u);
    int32_t before = s32((a - b) * 256u);
    if (position_ - lastAgeingPos_ > 400000 && recent >= before) {
        if (globalAge_ == 255 || modelSize_ - pool_.top() < modelSize_ / 16) {
            restartModel();
        } else {
            globalAge_ = static_cast<uint8_t>(globalAge_ + (s32((g - a) * 427u) >= before ? 3 : 1));
            ++ageings_;
        }
        lastAgeingPos_ = position_;
    }
    ringIndex_ = (ringIndex_ + 1) & 3;
    growthRing_[ringIndex_] = g;
}

void ContextModel::restartModel() {
    pool_.reset();
    for (int s = 0; s < slotCount_; ++s) clearKind(slots_[s]);
    std::memset(excluded_, 0, sizeof excluded_);
    stamp_ = 1;
    restartPending_ = false;
    lastRestartPos_ = position_;
    globalAge_ = 0;
    ++restarts_;
}

int ContextModel::lastIndexOf(int s) const {
    if (s == 0) return 255;
    NodeRef r = slots_[s].node;
    return r ? pool_.node(r)->lastIndex : -1;
}

int ContextModel::escapeIndex(int s, unsigned m, unsigned t) const {
    return escapeIndexFrom(escapeBase(s, lastIndexOf(s), lastIndexOf(s - 1)), m, t);
}

// Parts of the escape context index and of the confidence, as tables: the class of the
// symbol-count difference to the slot below (times 8192, indexed by below - last + 256, where
// below is -1 when that slot has no node), the symbol-count class of last + 1 (times 32) and the
// total class (times 512, clamped at 511 as the class table is, for every argument up to 4999).
namespace {

struct RankTables {
    uint16_t below[512];
    uint16_t symbols[256];
    uint16_t totals[kLogTableSize];
};

// Filled at run time (by the first start) rather than computed by the compiler into the
// program's data, which would make the self-extractor stub 11 KB larger.
RankTables g_rankTables;

bool fillRankTables() {
    RankTables& r = g_rankTables;
    for (int x = 0; x < 512; ++x)
        r.below[x] = static_cast<uint16_t>(8192 * (x > 256 ? kClassTables.t[x - 256] : 0));
    for (int last = 0; last < 255; ++last)
        r.symbols[last] = static_cast<uint16_t>(32 * kClassTables.n[last + 1]);
    for (int t = 0; t < kLogTableSize; ++t)
        r.totals[t] = static_cast<uint16_t>(512 * kClassTables.w[t > 511 ? 511 : t]);
    return true;
}

void ensureRankTables() {
    static const bool filled = fillRankTables();  // once, thread-safe where the build allows
    (void)filled;
}

}  // namespace

void prepareContextTables() {
    ensureRankTables();
    fillLogTable();
}

// The candidate selection's running state.
struct ContextModel::Ranking {
    int below;  // 256 + lastIndex of the node of the slot below, 255 for none
    int best;
    int running;
    int lastBonus;
    int stackSize;
};

// Slot I's step of the pass that rates the slots: the confidence of its node, and the candidate
// stack. Only the slots pushed keep their node and the fixed part of their escape contexts, as
// the coding steps of the byte read them (nodes stay put until the update).
//
// The rating reads L[total + 2n] and the escape counts without clamping them to 4999: a node's
// total is at most 4399 between updates (the update halves a node whose total passes it, and
// ageing, halving and new nodes only lower it) and n is at most 255; a pair of escape counts
// never sums to more than 4740.
template <bool S, int I>
inline void ContextModel::rateSlot(Ranking& k) {
    NodeRef ref = slots_[I].node;
    if (!ref) {
        k.below = 255;
        return;
    }
    ContextNode* node = pool_.node(ref);
    int last = node->lastIndex;
    unsigned total = node->total;
    int base = (I - 1) + g_rankTables.below[k.below - last];
    k.below = last + 256;
    k.running += k.lastBonus;
    const uint16_t* L = log_;
    int r = L[node->count(0)] - L[total + 2u * static_cast<unsigned>(last)];
    if (last != 255) {
        int i =
            base + g_rankTables.symbols[last] + g_rankTables.totals[total + kClassTables.t[last]];
        if constexpr (I > 1) {
            if (see_[i].noEscape + see_[i].escape <= 9) --i;
        }
        unsigned no = see_[i].noEscape;
        r += L[no] - L[no + see_[i].escape];
    }
    if (r >= k.best + k.running) {
        constexpr SlotSpec sp = kLayout<S>[static_cast<size_t>(I)];
        // The stack holds slots below I only, so a replace distance of 1 drops nothing.
        if constexpr (sp.replaceDistance > 1) {
            if (stack_[k.stackSize - 1] > I - sp.replaceDistance) --k.stackSize;
        }
        stack_[k.stackSize++] = I;
        nodes_[I] = node;
        escBase_[I] = base;
        k.best = r;
        k.lastBonus = k.running = sp.bonus;
    }
}

template <bool S, size_t... I>
void ContextModel::selectCandidatesFor(std::index_sequence<I...>) {
    Ranking k{256 + 255, -16777215, 0, 0, 1};  // slot 0: the uniform node with lastIndex 255
    stack_[0] = 0;
    (rateSlot<S, static_cast<int>(I) + 1>(k), ...);
    stackSize_ = k.stackSize;
    best_ = k.best;
    running_ = k.running;
}

// ---------------------------------------------------------------------------------------------
// Match model

// Number of equal bytes, counted from the top, of two little-endian words differing in x.
inline uint32_t equalTop(uint64_t x) {
    return x ? static_cast<uint32_t>(__builtin_clzll(x)) >> 3 : 8;
}

// The search compares up to 20 bytes back from each candidate. Away from the start of the
// history (both sides at index 21 or more) three word compares give the same length as the
// byte-by-byte extension.
void ContextModel::findMatch() {
    matchIndex_ = 0;
    matchLength_ = 0;
    const uint32_t* recent = hashHeads_ + kRecent * contextHash_;
    const uint32_t base = historyBase_;
    if (recent[0] <= base + 5) return;
    uint32_t cur = position_ - base;
    const uint8_t* hist = history_;
    uint64_t c0 = load64(hist + cur - 8);  // cur >= 16
    uint64_t c1 = cur >= 21 ? load64(hist + cur - 16) : 0;
    uint32_t c2 = cur >= 21 ? load32(hist + cur - 20) : 0;
    uint32_t bestIndex = 0, bestLength = 0;
    for (uint32_t candidate = 0;; ++candidate) {
        uint32_t r = recent[candidate] - base;
        uint32_t len = 0;
        if (r >= 21) {
            uint64_t x = load64(hist + r - 8) ^ c0;
            if ((x >> 24) == 0) {
                len = equalTop(x);
                if (len == 8) {
                    len += equalTop(load64(hist + r - 16) ^ c1);
                    if (len == 16)
                        len += std::min(equalTop(uint64_t{load32(hist + r - 20) ^ c2} << 32), 4u);
                }
            }
        } else if (hist[r - 5] == hist[cur - 5] && load32(hist + r - 4) == lastFour_) {
            len = 5;
            for (uint32_t k = 6; k <= 20 && r > k && hist[r - k] == hist[cur - k]; ++k) len = k;
        }
        if (len > bestLength) {
            bestIndex = r;
            bestLength = len;
            if (len > 15) break;
        }
        if (candidate == kRecent - 1) break;
        // Follow the chain to the hash's previous position (the distance its record holds): the
        // search ends when there is none, when it lies 2^21 or more back, or when it leaves fewer
        // than 6 bytes of history before it.
        uint32_t a = recent[candidate], b = recent[candidate + 1];
        if (b == 0 || a - b - 1 >= 2097151 || b <= base + 5) break;
    }
    matchIndex_ = bestIndex;
    matchLength_ = bestLength;
}

// Starts loading the history of the match search's first candidates.
void ContextModel::prefetchCandidates() {
    const uint32_t* recent = hashHeads_ + kRecent * contextHash_;
    for (uint32_t j = 0; j < kRecent; ++j) {
        uint32_t h = recent[j];
        if (h <= historyBase_ + 20) break;
        __builtin_prefetch(history_ + (h - historyBase_) - 8);
        __builtin_prefetch(history_ + (h - historyBase_) - 20);
    }
}

void ContextModel::seedLongContexts() {
    withLayout([&](auto structured) { seedLongContextsFor<decltype(structured)::value>(); });
}

template <bool S>
void ContextModel::seedLongContextsFor() {
    constexpr int n = static_cast<int>(kLayout<S>.size());
    constexpr int firstLong = S ? 18 : 6;
    for (int s = n - 1; s >= firstLong; --s) {
        Slot& sl = slots_[s];
        if (sl.node) return;
        if (matchLength_ < sl.order) continue;
        NodeRef r = createNode(history_[matchIndex_]);
        if (!r) continue;
        insert(sl, r);
        sl.node = r;
    }
}

bool ContextModel::matchUsable(uint32_t& index, int& rating) const {
    uint32_t rec = records_[matchIndex_];
    if (matchLength_ < recordMinLength(rec) || matchLength_ < kMinCodedMatch) return false;
    NodeRef top = slots_[slotCount_ - 1].node;
    uint32_t topClass = top ? static_cast<uint32_t>(countClass(pool_.node(top)->lastIndex)) : 0;
    index = (recordState(rec) >> 1) + 8 * std::min((matchLength_ - 20) >> 1, 3u) + 32 * topClass;
    unsigned hit = matchHit_[index];
    unsigned miss = matchMiss_[index];
    rating = log_[std::min(hit + 2, 4999u)] - log_[std::min(hit + miss + 2, 4999u)] + 10;
    return true;
}

void ContextModel::updateMatch(unsigned b) {
    uint32_t cur = position_ - historyBase_;
    if (matchIndex_ != 0) {
        uint32_t rec = records_[matchIndex_];
        if (history_[matchIndex_] == b) {
            rec = makeRecord(recordDistance(rec), std::min(recordState(rec) + 2, 15u),
                             std::min(matchLength_, 27u));
            records_[matchIndex_] = rec;
            records_[cur] = rec;
            ++matchIndex_;
            ++matchLength_;
        } else {
            rec = makeRecord(recordDistance(rec), 1, (matchLength_ + 2) & 127);
            records_[matchIndex_] = rec;
            records_[cur] = rec;
            matchIndex_ = 0;
            matchLength_ = 0;
        }
    } else {
        records_[cur] = makeRecord(recordDistance(records_[cur]), 1, 0);
    }
    uint32_t* recent = hashHeads_ + kRecent * contextHash_;
    uint32_t v = recent[0];
    uint32_t distance = (v != 0 && position_ - v <= 2097151) ? position_ - v : 0;
    records_[cur] = (records_[cur] & ~0x1FFFFFu) | distance;
    uint32_t older[kRecent - 1];
    std::memcpy(older, recent, sizeof older);
    std::memcpy(recent + 1, older, sizeof older);
    recent[0] = position_;
}

// ---------------------------------------------------------------------------------------------
// Update

// Index of the entry holding symbol b, or k when none of the node's k entries does.
static unsigned indexOfSymbol(const ContextNode* n, unsigned k, unsigned b) {
    for (unsigned j = 0; j < k; ++j)
        if (n->symbol(j) == b) return j;
    return k;
}

template <bool S>
void ContextModel::updateModelFor(int s, unsigned b) {
    constexpr int n = static_cast<int>(kLayout<S>.size());
    constexpr int firstLong = S ? 18 : 6;
    ++stamp_;
    int start = s - kLayout<S>[static_cast<size_t>(s)].groupOffset;
    // Long contexts below the range only take the position stamp (those in it take it below,
    // after their update).
    for (int a = firstLong; a < start; ++a) {
        if (slots_[a].node) pool_.node(slots_[a].node)->key = position_;
    }
    for (int a = start; a < n; ++a) {
        Slot& sl = slots_[a];
        if (sl.node) {
            ContextNode* node = pool_.node(sl.node);
            unsigned k = node->lastIndex + 1u;
            int i = sl.foundIndex;
            if (i < 0) i = static_cast<int>(indexOfSymbol(node, k, b));
            if (static_cast<unsigned>(i) == k) {
                addSymbol(sl, b);
                node = pool_.node(sl.node);
            } else {
                countSymbol(node, static_cast<unsigned>(i));
            }
            if (node->count(0) == 255 || node->total > 4399) {
                rescale(sl);
                node = pool_.node(sl.node);
            }
            if (a >= firstLong) node->key = position_;
        } else if (a < firstLong) {
            NodeRef r = createNode(b);
            if (r) insert(sl, r);
        }
    }
    // The current places are used up; the next byte's context is complete: its places (known
    // already when the byte was the guess), and start loading its tables.
    if (static_cast<int>(b) == guessByte_) {
        std::swap(places_, guessPlaces_);
        placesReady_ = true;
    } else {
        preparePlacesFor<S>(cell() + 1);
    }
    updateMatch(b);
    ++position_;
    if (position_ - historyBase_ == bufferSize_) slideHistory();
    prefetchNodes<S>();
}

void ContextModel::updateModel(int s, unsigned b) {
    withLayout([&](auto structured) { updateModelFor<decltype(structured)::value>(s, b); });
}

void ContextModel::slideHistory() {
    uint32_t shift = std::min(bufferSize_ / 4, 200000u);
    std::memmove(history_, history_ + shift, bufferSize_ - shift);
    std::memmove(records_, records_ + shift, sizeof(uint32_t) * (bufferSize_ - shift));
    historyBase_ += shift;
    matchIndex_ = 0;
    ++slides_;
}

}  // namespace jq
