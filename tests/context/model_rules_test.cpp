// The individual rules of the context model: pool accounting, node operations, escape and match
// estimation, growth check, ageing, restart, update ranges, seeding and the history slide.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "coder/range_encoder.h"
#include "methods/context/context_model.h"
#include "methods/context/log_table.h"
#include "writer/context_encoder.h"

namespace jq {

// Gives the tests access to the model's internals. It sits outside the unnamed namespace because a
// type declared in there would be a different one from any jq::ContextModelProbe named elsewhere.
// Accessors that return references let a test set up a state directly instead of decoding its way
// there.
struct ContextModelProbe {
    using M = ContextModel;
    static uint32_t& position(M& m) { return m.position_; }
    static uint8_t& globalAge(M& m) { return m.globalAge_; }
    static uint32_t& nodeCount(M& m) { return m.nodeCount_; }
    static int ringIndex(M& m) { return m.ringIndex_; }
    static NodePool& pool(M& m) { return m.pool_; }
    static M::Slot& slot(M& m, int s) { return m.slots_[s]; }
    static uint8_t* history(M& m) { return m.history_; }
    static uint32_t* records(M& m) { return m.records_; }
    // Each hash owns kRecent consecutive heads; this is the first of them.
    static uint32_t& hashHead(M& m, uint32_t h) { return m.hashHeads_[h * M::kRecent]; }
    static uint32_t& contextHash(M& m) { return m.contextHash_; }
    static uint32_t& matchIndex(M& m) { return m.matchIndex_; }
    static uint32_t& matchLength(M& m) { return m.matchLength_; }
    static void checkGrowth(M& m) { m.checkGrowth(); }
    static void restart(M& m) { m.restartModel(); }
    static void prepare(M& m) { m.prepareContexts(); }
    static void update(M& m, int s, unsigned b) { m.updateModel(s, b); }
    static void updateMatch(M& m, unsigned b) { m.updateMatch(b); }
    static void findMatch(M& m) { m.findMatch(); }
    static void seed(M& m) { m.seedLongContexts(); }
    // Keeps just the verdict; the index and the other value that the model hands back are dropped.
    static bool matchUsable(M& m) {
        uint32_t i;
        int r;
        return m.matchUsable(i, r);
    }
    static void slide(M& m) { m.slideHistory(); }
    static void adaptDecision(uint16_t& a, uint16_t& b, int e, int step) {
        M::adaptDecision(a, b, e, step);
    }
    static NodeRef lookup(M& m, int s, const uint8_t* p) { return m.lookup(m.slots_[s], p); }
    static void insert(M& m, int s, NodeRef r) { m.insert(m.slots_[s], r); }
    static uint32_t historyBase(M& m) { return m.historyBase_; }
};

namespace {

using P = ContextModelProbe;
constexpr uint32_t kMiB = 1u << 20;

// Builds a node with symbols 'a', 'b', 'c' and so on in the order of the counts. {5, 3, 2} gives
// lastIndex 2 and total 10. At least one count is needed, since an empty list would wrap lastIndex
// to 255.
ContextNode makeNode(std::initializer_list<unsigned> counts) {
    ContextNode n{};
    unsigned i = 0, total = 0;
    for (unsigned c : counts) {
        n.entries[i] = ContextNode::entry(c, 'a' + i);
        total += c;
        ++i;
    }
    n.lastIndex = static_cast<uint8_t>(i - 1);
    n.total = static_cast<uint16_t>(total);
    return n;
}

std::vector<unsigned> countsOf(const ContextNode& n) {
    std::vector<unsigned> v;
    for (unsigned i = 0; i <= n.lastIndex; ++i) v.push_back(n.count(i));
    return v;
}

// The entries are 2048 times the base-2 logarithm, rounded to nearest: log2(3) * 2048 is about
// 3246.02 and gives 3246, log2(1000) * 2048 is about 20409.9 and gives 20410.
TEST(LogTable, KnownValues) {
    fillLogTable();
    const uint16_t* L = logTable();
    EXPECT_EQ(L[1], 0);
    EXPECT_EQ(L[2], 2048);
    EXPECT_EQ(L[3], 3246);
    EXPECT_EQ(L[4], 4096);
    EXPECT_EQ(L[1000], 20410);
    EXPECT_EQ(L[4999], 25165);
}

// Many arguments sit on either side of a step. From 47 to 48 symbolClass goes from 9 to 10 while
// totalClass goes from 9 to 10 too; from 79 to 80 only totalClass moves, from 10 to 11. 256 and
// 9999 share all three classes, so large arguments are capped.
TEST(ContextModel, ClassTables) {
    struct {
        unsigned arg;
        int t, n, w;
    } cases[] = {
        {0, 0, 0, 0},     {1, 1, 0, 1},     {2, 1, 1, 2},     {3, 2, 2, 3},     {5, 2, 4, 4},
        {6, 3, 5, 5},     {9, 3, 6, 6},     {10, 4, 6, 6},    {16, 4, 7, 7},    {47, 4, 9, 9},
        {48, 4, 10, 10},  {79, 4, 11, 10},  {80, 4, 11, 11},  {127, 4, 12, 12}, {151, 4, 13, 12},
        {167, 4, 13, 13}, {207, 4, 14, 14}, {255, 4, 15, 14}, {256, 4, 15, 15}, {9999, 4, 15, 15},
    };
    for (auto& c : cases) {
        EXPECT_EQ(ContextModel::countClass(c.arg), c.t) << c.arg;
        EXPECT_EQ(ContextModel::symbolClass(c.arg), c.n) << c.arg;
        EXPECT_EQ(ContextModel::totalClass(c.arg), c.w) << c.arg;
    }
}

// From two symbols on, four more symbols cost eight more bytes: 2 to 5 take 24, 6 to 9 take 32,
// and 254 to 256 take 528. Each case uses a fresh pool, so top equals the size of the single block
// carved.
TEST(NodePool, BlockClassFollowsSymbolCount) {
    struct {
        unsigned k;
        uint32_t block;
    } cases[] = {{1, 16},  {2, 24},    {5, 24},    {6, 32},   {9, 32},
                 {10, 40}, {253, 520}, {254, 528}, {256, 528}};
    for (auto& c : cases) {
        NodePool pool;
        ASSERT_TRUE(pool.create(kMiB));
        ASSERT_NE(pool.allocate(ContextNode::bytesFor(c.k)), 0u);
        EXPECT_EQ(pool.top(), c.block) << c.k;
    }
}

TEST(NodePool, CarvingStopsOneByteShortAndFallsBackToLargerClasses) {
    NodePool pool;
    ASSERT_TRUE(pool.create(kMiB));
    // A 16-byte block carved here ends at kMiB - 2 and is granted. One byte further on, at kMiB -
    // 17, it would end at kMiB - 1, and the allocation below has to look elsewhere.
    pool.setTopForTest(kMiB - 18);
    EXPECT_NE(pool.allocate(14), 0u);
    EXPECT_EQ(pool.top(), kMiB - 2);

    pool.reset();
    NodeRef small = pool.allocate(14);                          // class 0
    NodeRef big = pool.allocate(ContextNode::bytesFor(6));      // class 2
    NodeRef bigger = pool.allocate(ContextNode::bytesFor(10));  // class 3
    pool.free(big);
    pool.free(bigger);
    pool.setTopForTest(kMiB - 17);
    // Class 0 has no free block and carving is refused, so the larger free lists are tried
    // upwards. Class 2 is met before class 3, and the block keeps its class so that it can later
    // return to its own list.
    NodeRef got = pool.allocate(14);
    EXPECT_EQ(got, big) << "smallest larger class with a free block";
    EXPECT_EQ(pool.top(), kMiB - 17);
    EXPECT_EQ(pool.node(got)->blockClass(), 2u);

    // A node in a larger-class block moves at its next resize even at the same size.
    pool.node(got)->lastIndex = 0;
    // Gives class 0 a free block to move into; top still forbids carving a new one.
    pool.free(small);
    NodeRef moved = pool.resize(got, 14);
    EXPECT_EQ(moved, small);
    EXPECT_EQ(pool.freeHead(2), big) << "released to its own, larger class";
    EXPECT_EQ(pool.resize(moved, 14), moved);

    // Nothing left anywhere: resize fails and leaves the node in place.
    EXPECT_EQ(pool.allocate(ContextNode::bytesFor(200)), 0u);
    EXPECT_EQ(pool.resize(moved, ContextNode::bytesFor(200)), 0u);
}

// The distance from age to globalAge, taken modulo 256, sets the shift: 1 or 2 steps halve the
// counts, 3 or more quarter them. So {9, 4, 3} at distance 3 becomes {2, 1, 0} and loses its last
// symbol. If every count would vanish, the first symbol stays with count 1, as for {3, 2}. Ages
// 253 and 0 are three steps apart across the wrap.
TEST(NodeOperations, Ageing) {
    struct {
        std::initializer_list<unsigned> before;
        uint8_t age, globalAge;
        std::vector<unsigned> after;
        unsigned total;
    } cases[] = {
        {{5, 3, 1}, 0, 2, {2, 1}, 3},
        {{9, 4, 3}, 0, 3, {2, 1}, 3},
        {{3, 2}, 0, 3, {1}, 1},
        {{1, 1, 1}, 0, 1, {1}, 1},
        {{200, 100, 4}, 1, 0, {50, 25, 1}, 76},
        {{8, 8}, 253, 0, {2, 2}, 4},
    };
    for (auto& c : cases) {
        ContextNode n = makeNode(c.before);
        n.age = c.age;
        ContextModel::ageCounts(&n, c.globalAge);
        EXPECT_EQ(countsOf(n), c.after);
        EXPECT_EQ(n.total, c.total);
        EXPECT_EQ(n.age, c.globalAge);
    }
}

// Appending to {6, 3} first halves the old counts, rounding up to 3 and 2, then adds the new
// symbol with count 1. {6, 2} is left as it is and just gains the new symbol.
TEST(NodeOperations, AppendCountAndHalve) {
    ContextNode a = makeNode({6, 3});
    ContextModel::appendSymbol(&a, 'z');
    EXPECT_EQ(countsOf(a), (std::vector<unsigned>{3, 2, 1}));
    EXPECT_EQ(a.total, 6);
    ContextNode b = makeNode({6, 2});
    ContextModel::appendSymbol(&b, 'z');
    EXPECT_EQ(countsOf(b), (std::vector<unsigned>{6, 2, 1}));
    EXPECT_EQ(b.total, 9);
    EXPECT_EQ(b.symbol(2), unsigned{'z'});

    ContextNode c = makeNode({5, 4, 4, 3});
    ContextModel::countSymbol(&c, 3);
    EXPECT_EQ(countsOf(c), (std::vector<unsigned>{5, 4, 4, 4}));
    EXPECT_EQ(c.symbol(3), unsigned{'d'}) << "equal counts stay in front";
    // Now 'd' reaches 5 and passes both fours but not the 5 in front, which keeps the counts in
    // descending order.
    ContextModel::countSymbol(&c, 3);
    EXPECT_EQ(countsOf(c), (std::vector<unsigned>{5, 5, 4, 4}));
    EXPECT_EQ(c.symbol(1), unsigned{'d'});
    EXPECT_EQ(c.total, 18);

    ContextNode h = makeNode({254, 3, 1});
    ContextModel::countSymbol(&h, 0);
    // Halving here rounds down: 255, 3 and 1 become 127, 1 and 0, and the symbol that reaches 0 is
    // removed.
    ContextModel::halveNode(&h);
    EXPECT_EQ(countsOf(h), (std::vector<unsigned>{127, 1}));
    EXPECT_EQ(h.total, 128);
}

// A plain model with a 1 MiB pool and 64 KiB of history, started anew for each test. Its ten slots
// are numbered from 0, with the long contexts from slot 6 up.
class StartedModel : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(m.start(kMiB, 1u << 16, false), kOk); }
    ContextModel m;
};

TEST_F(StartedModel, EscapeContextAndStartingCounts) {
    NodeRef r = P::pool(m).allocate(ContextNode::bytesFor(3));
    *P::pool(m).node(r) = makeNode({5, 3, 2});
    // The slot's node has three symbols and total 10, the same figures that are passed to
    // escapeIndex.
    P::slot(m, 1).node = r;
    EXPECT_EQ(m.escapeIndex(1, 3, 10), 35904);
    EXPECT_EQ(m.seeNoEscape(35904), 9);
    EXPECT_EQ(m.seeEscape(35904), 3);
    EXPECT_EQ(m.slotCount(), 10);
    EXPECT_EQ(m.firstLongSlot(), 6);
}

// The sum of the two counts is what is limited. 4737 + 4 + 3 = 4744 is too much, so both are
// halved, rounding up: 4741 to 2371 and 3 to 2. A sum of exactly 4740 is kept, and the next step,
// to 4750, halves again.
TEST(ContextModel, DecisionCountsHalveAbove4740) {
    uint16_t no = 4737, esc = 3;
    P::adaptDecision(no, esc, 0, 4);
    EXPECT_EQ(no, 2371);
    EXPECT_EQ(esc, 2);
    uint16_t miss = 2000, hit = 2730;
    P::adaptDecision(miss, hit, 1, 10);  // 4740: kept
    EXPECT_EQ(hit, 2740);
    P::adaptDecision(miss, hit, 1, 10);
    EXPECT_EQ(miss, 1000);
    EXPECT_EQ(hit, 1375);
}

TEST_F(StartedModel, FirstAgeingAt409600) {
    uint32_t firstAgeing = 0;
    // Checks fall on multiples of 16384. 409600 is the 25th of them, so the 24 before it must
    // leave the age at 0.
    for (uint32_t pos = 16384; pos <= 500000 && !firstAgeing; pos += 16384) {
        P::position(m) = pos;
        P::checkGrowth(m);
        if (m.globalAge() != 0) firstAgeing = pos;
    }
    EXPECT_EQ(firstAgeing, 409600u);
    EXPECT_EQ(m.globalAge(), 3) << "no growth either side: the larger step";
}

// The check at 32768 comes 12768 bytes after the restart and leaves the ring index alone; the one
// at 49152, 29152 bytes after it, advances the index.
TEST_F(StartedModel, RestartSuppressesTheNextCheck) {
    P::position(m) = 20000;
    P::restart(m);
    P::position(m) = 32768;
    P::checkGrowth(m);
    EXPECT_EQ(P::ringIndex(m), 0);
    P::position(m) = 49152;
    P::checkGrowth(m);
    EXPECT_EQ(P::ringIndex(m), 1);
}

TEST_F(StartedModel, GrowthCheckRestartsWhenThePoolIsNearlyFullOrAgeIsAtItsEnd) {
    P::pool(m).setTopForTest(kMiB - kMiB / 16 + 8);
    P::position(m) = 409600;
    P::checkGrowth(m);
    EXPECT_EQ(m.restarts(), 1u);
    EXPECT_EQ(m.pool().top(), 0u);

    // Age 255 forces a restart, which also sets the age to 0. The later case ends at 0 as well,
    // but by 253 + 3 wrapping in eight bits, so the restart count is needed to tell the two apart.
    P::globalAge(m) = 255;
    P::position(m) = 409600 + 409600;
    P::checkGrowth(m);
    EXPECT_EQ(m.restarts(), 2u);
    EXPECT_EQ(m.globalAge(), 0);

    P::globalAge(m) = 253;
    P::position(m) = 3 * 409600;
    P::checkGrowth(m);
    EXPECT_EQ(m.globalAge(), 0) << "253 + 3 wraps";
    EXPECT_EQ(m.restarts(), 2u);
}

// The counts fit a range that ends at slot 17 and may begin below the decoding slot: 12 nodes for
// slots 8 and 9 are slots 6 to 17, and 6 nodes for slot 14 are slots 12 to 17. A byte decoded in
// slot 21 creates nothing.
TEST(ContextModel, UpdateRangeOfTheDecodingSlot) {
    ContextModel s;
    ASSERT_EQ(s.start(kMiB, 1u << 16, true), kOk);
    EXPECT_EQ(s.slotCount(), 22);
    struct {
        int slot;
        uint32_t created;
    } cases[] = {{0, 17}, {8, 12}, {9, 12}, {11, 7}, {14, 6}, {17, 1}, {21, 0}};
    for (auto& c : cases) {
        // Starting again empties the pool and the slots, so nodeCount holds the nodes of this one
        // update.
        ASSERT_EQ(s.start(kMiB, 1u << 16, true), kOk);
        P::prepare(s);
        P::update(s, c.slot, 'a');
        EXPECT_EQ(s.nodeCount(), c.created) << "slot " << c.slot;
    }
}

// The first byte goes through the uniform slot alone: coded exactly as uniform(256), and it
// creates a node in every slot below the long contexts.
TEST(ContextModel, FirstByteIsCodedUniformly) {
    for (bool structured : {false, true}) {
        VectorSink viaModel, direct;
        RangeEncoder a(viaModel), b(direct);
        ContextModelEncoder enc(kMiB, 1u << 14, structured);
        ASSERT_EQ(enc.start(a), kOk);
        uint8_t byte = 0x41;
        enc.write(&byte, 1);
        EXPECT_EQ(enc.model().nodeCount(), structured ? 17u : 5u);
        enc.finish();
        a.finish();
        b.encodeUniform(0x41, 256);
        b.finish();
        EXPECT_EQ(viaModel.bytes, direct.bytes);
    }
}

// Checks that a chain compares whole contexts and not just hashes. insert takes no context of its
// own, so each one directly follows the failed lookup for the same slot. A is looked up again
// after B, in case a hit that rearranges the chain were to lose the other node.
TEST_F(StartedModel, ContextsSharingAHashKeepSeparateNodes) {
    // Slot 3 of a plain block is the pair (1, 2), slot 5 the quad. The pair keys 0 and 0x4210
    // fold to the same 14-bit hash; so do the quad keys 0 and 0x00008001.
    struct {
        int slot;
        uint8_t a[4], b[4];
    } cases[] = {{3, {0, 0, 0, 0}, {0, 0, 0x42, 0x10}}, {5, {0, 0, 0, 0}, {0, 0, 0x80, 0x01}}};
    for (auto& c : cases) {
        // A lookup reads up to 16 bytes back: the last four bytes are the context.
        uint8_t ctxA[16] = {}, ctxB[16] = {};
        std::memcpy(ctxA + 12, c.a, 4);
        std::memcpy(ctxB + 12, c.b, 4);
        EXPECT_EQ(P::lookup(m, c.slot, ctxA + 16), 0u);
        NodeRef a = P::pool(m).allocate(14);
        P::insert(m, c.slot, a);
        EXPECT_EQ(P::lookup(m, c.slot, ctxB + 16), 0u);
        NodeRef b = P::pool(m).allocate(14);
        P::insert(m, c.slot, b);
        EXPECT_EQ(P::lookup(m, c.slot, ctxA + 16), a) << c.slot;
        EXPECT_EQ(P::lookup(m, c.slot, ctxB + 16), b) << c.slot;
        EXPECT_EQ(P::lookup(m, c.slot, ctxA + 16), a) << c.slot;
        P::restart(m);
        EXPECT_EQ(P::lookup(m, c.slot, ctxA + 16), 0u);
        EXPECT_EQ(P::lookup(m, c.slot, ctxB + 16), 0u);
    }
}

// Long contexts split each chain index into more heads as the model grows (none at 1 MiB, 16 at
// 64 MiB, 64 at 256 MiB); expiry acts on the chain index as a whole at every size.
class LongContextExpiry : public ::testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override { ASSERT_EQ(m.start(GetParam(), 1u << 16, false), kOk); }
    ContextModel m;
};

INSTANTIATE_TEST_SUITE_P(ModelSizes, LongContextExpiry,
                         ::testing::Values(kMiB, 64 * kMiB, 256 * kMiB));

TEST_P(LongContextExpiry, ReleasesExpiredNodesOnlyWhenNothingIsFound) {
    // Slot 6 of a plain block is the order-5 context. The contexts A, B and C below share its
    // chain index: flipping bit k of p[-5] and bit k + 3 of p[-4] leaves the hash as it was. The
    // rest of their hash differs, so where the index has several heads each is in a head of its
    // own, none of them the first.
    const uint8_t ctxA[5] = {0, 0, 0, 0, 0x55}, ctxB[5] = {1, 8, 0, 0, 0x55},
                  ctxC[5] = {2, 16, 0, 0, 0x55};
    // Moves the model to pos and writes the five context bytes just before it. The buffer index is
    // pos minus historyBase: after the slide, position 65536 with base 16384 is index 49152.
    auto at = [&](uint32_t pos, const uint8_t* ctx) {
        P::position(m) = pos;
        uint8_t* p = P::history(m) + (pos - P::historyBase(m));
        std::memcpy(p - 5, ctx, 5);
        return p;
    };
    const int slot = 6;
    EXPECT_EQ(P::lookup(m, slot, at(1000, ctxA)), 0u);
    NodeRef a = P::pool(m).allocate(14);
    P::insert(m, slot, a);  // stamped with position 1000
    EXPECT_EQ(P::lookup(m, slot, at(20000, ctxB)), 0u);
    NodeRef b = P::pool(m).allocate(14);
    P::insert(m, slot, b);  // stamped with position 20000
    EXPECT_EQ(P::lookup(m, slot, at(30000, ctxB)), b);
    P::pool(m).node(b)->key = 30000;  // as the update after the byte stamps it

    // The slide drops the first 16384 bytes: A's node names a position no longer held and is the
    // chain's oldest.
    P::position(m) = 1u << 16;
    P::slide(m);
    // A's stamp 1000 is now below the base and so expired, while B's stamp 30000 is still held.
    ASSERT_EQ(P::historyBase(m), 16384u);
    EXPECT_EQ(P::lookup(m, slot, at(1u << 16, ctxB)), b);
    EXPECT_EQ(P::pool(m).freeHead(0), 0u) << "a lookup that finds its node releases nothing";
    EXPECT_EQ(P::lookup(m, slot, at(1u << 16, ctxC)), 0u);
    EXPECT_EQ(P::pool(m).freeHead(0), a)
        << "a lookup that finds nothing releases the expired nodes of its whole chain";
    EXPECT_EQ(P::lookup(m, slot, at(1u << 16, ctxA)), 0u) << "expired, never found again";
    EXPECT_EQ(P::pool(m).node(a)->next(), 0u) << "released once";
    // Taking A off the chain must leave B reachable.
    EXPECT_EQ(P::lookup(m, slot, at(1u << 16, ctxB)), b);
}

// The byte at matchIndex, 'p', is the prediction. A miss drops the state from 5 to 1 and lifts the
// minimum from 30 to 32, or to 0 at length 126. A hit takes the state from 5 to 7, or from 14 to
// 15, and moves the match on by one. The record of the current position, 40, receives the same
// minimum length.
TEST_F(StartedModel, MatchRecordAfterRightAndWrongPredictions) {
    struct {
        uint32_t length;
        bool right;
        uint32_t minLength, state;
    } cases[] = {{30, false, 32, 1},
                 {126, false, 0, 1},
                 {30, true, 27, 7},
                 {10, true, 10, 7},
                 {20, true, 20, 15}};
    for (auto& c : cases) {
        ASSERT_EQ(m.start(kMiB, 1u << 16, false), kOk);
        P::position(m) = 40;
        P::history(m)[20] = 'p';
        P::records(m)[20] = makeRecord(0, c.state == 15 ? 14 : 5, 3);
        P::matchIndex(m) = 20;
        P::matchLength(m) = c.length;
        P::updateMatch(m, c.right ? 'p' : 'q');
        uint32_t rec = P::records(m)[20];
        EXPECT_EQ(recordMinLength(rec), c.minLength) << c.length;
        EXPECT_EQ(recordState(rec), c.state) << c.length;
        EXPECT_EQ(recordMinLength(P::records(m)[40]), c.minLength);
        EXPECT_EQ(P::matchIndex(m), c.right ? 21u : 0u);
    }
}

// Both limits are inclusive: length 20 passes with a minimum of 20 and fails with 21, while 19
// fails even with a minimum of 0.
TEST_F(StartedModel, MatchIsCodedFromLength20AndTheRecordsMinimum) {
    struct {
        uint32_t length, minLength;
        bool usable;
    } cases[] = {{19, 0, false}, {20, 0, true}, {20, 20, true}, {20, 21, false}, {40, 27, true}};
    P::position(m) = 100;
    for (auto& c : cases) {
        P::matchIndex(m) = 50;
        P::matchLength(m) = c.length;
        P::records(m)[50] = makeRecord(0, 1, c.minLength);
        EXPECT_EQ(P::matchUsable(m), c.usable) << c.length << " " << c.minLength;
    }
}

TEST_F(StartedModel, SeedingFillsTheLongSlotsTheMatchCovers) {
    P::position(m) = 100;
    P::history(m)[50] = 'k';
    P::matchIndex(m) = 50;
    // Nine matching bytes cover orders 5 and 8 but not 12. Each seeded node gets the byte at
    // matchIndex, 'k', as its symbol and the current position as its key.
    P::matchLength(m) = 9;
    P::seed(m);
    EXPECT_EQ(P::slot(m, 6).node != 0, true) << "order 5";
    EXPECT_EQ(P::slot(m, 7).node != 0, true) << "order 8";
    EXPECT_EQ(P::slot(m, 8).node, 0u) << "order 12";
    EXPECT_EQ(P::slot(m, 9).node, 0u) << "order 16";
    EXPECT_EQ(m.node(P::slot(m, 7).node)->symbol(0), unsigned{'k'});
    EXPECT_EQ(m.node(P::slot(m, 7).node)->key, 100u);

    // The top slot has a node: seeding stops there.
    for (int s = 6; s < 10; ++s) P::slot(m, s).node = 0;
    P::slot(m, 9).node = P::pool(m).allocate(14);
    P::matchLength(m) = 30;
    // Read after the allocation above, so only nodes made by seeding could change it. Length 30
    // would cover all four long orders, which leaves the filled top slot as the reason that
    // nothing is added.
    uint32_t before = m.nodeCount();
    P::seed(m);
    EXPECT_EQ(m.nodeCount(), before);
    EXPECT_EQ(P::slot(m, 8).node, 0u);
}

TEST_F(StartedModel, SearchEndsAtCandidatesTooCloseToTheStart) {
    P::position(m) = 100;
    P::contextHash(m) = 7;
    // Position 5 has fewer than the 20 bytes before it that a match needs. A head of 0 means an
    // empty chain, and a matchIndex of 0 means no match.
    P::hashHead(m, 7) = 5;
    P::findMatch(m);
    EXPECT_EQ(P::matchIndex(m), 0u);
    P::hashHead(m, 7) = 0;
    P::findMatch(m);
    EXPECT_EQ(P::matchIndex(m), 0u);
}

// The gap cases lie on either side of 2^21: a distance of 2097151 can still be followed, 2097152
// cannot. With 19 newer positions the matching one is the twentieth candidate and is found; with
// 20 it is the twenty-first and the search has already stopped.
TEST(ContextModel, SearchFollowsTheHashChainForTwentyCandidates) {
    // One position whose 20 bytes before it match the current ones, then `newer` positions of
    // the same hash that do not match, the first of them `gap` bytes later.
    struct {
        uint32_t newer, gap;
        bool found;
    } cases[] = {{1, 2097151, true}, {1, 2097152, false}, {15, 40, true},
                 {16, 40, true},     {19, 40, true},      {20, 40, false}};
    const char ctx[] = "abcdefghijklmnopqrst";
    for (auto& c : cases) {
        ContextModel m;
        ASSERT_EQ(m.start(kMiB, 4 * kMiB, false), kOk);
        // Enters one position into the chain of hash 7. Changing the last context byte is enough
        // to spoil a match, and the forced hash keeps the position in the same chain all the same.
        // matchIndex is cleared so that no match from an earlier visit is carried along.
        auto visit = [&](uint32_t pos, bool matching) {
            std::memcpy(P::history(m) + pos - 20, ctx, 20);
            if (!matching) P::history(m)[pos - 1] = '#';
            P::position(m) = pos;
            P::contextHash(m) = 7;
            P::matchIndex(m) = 0;
            P::updateMatch(m, 'x');
        };
        const uint32_t oldest = 100;
        visit(oldest, true);
        uint32_t pos = oldest + c.gap;
        // Steps of 30 keep the 20-byte contexts from overwriting one another.
        for (uint32_t i = 0; i < c.newer; ++i, pos += 30) visit(pos, false);
        std::memcpy(P::history(m) + pos - 20, ctx, 20);
        P::position(m) = pos;
        P::contextHash(m) = 7;
        P::findMatch(m);
        EXPECT_EQ(P::matchIndex(m), c.found ? oldest : 0u) << c.newer << " " << c.gap;
        EXPECT_EQ(P::matchLength(m), c.found ? 20u : 0u);
    }
}

// The shift is a quarter of the buffer but at most 200000: 65536 gives 16384, while 1 MiB would
// give 262144 and is capped. The byte at the shift becomes index 0 and the newest byte moves down
// by the same amount. Match index 30 lies in the dropped part in each case, and the match is
// cleared.
TEST(ContextModel, HistorySlideKeepsTheNewestBytes) {
    struct {
        uint32_t buffer, shift;
    } cases[] = {{16384, 4096}, {65536, 16384}, {kMiB, 200000}, {16 * kMiB, 200000}};
    for (auto& c : cases) {
        ContextModel m;
        ASSERT_EQ(m.start(kMiB, c.buffer, false), kOk);
        P::position(m) = c.buffer;
        P::history(m)[c.buffer - 1] = 'e';
        P::history(m)[c.shift] = 's';
        P::matchIndex(m) = 30;
        P::slide(m);
        EXPECT_EQ(P::historyBase(m), c.shift);
        EXPECT_EQ(P::history(m)[0], 's');
        EXPECT_EQ(P::history(m)[c.buffer - 1 - c.shift], 'e');
        EXPECT_EQ(P::matchIndex(m), 0u);
    }
}

}  // namespace
}  // namespace jq
