// The priced parse of the LZ encoders.
//
// From end_, every position up to parseWindow ahead is given the cheapest known sequence of steps
// that reaches it (a forward pass in position order, so a position's sequence is final when the
// pass reaches it). The steps out of a position are searched in the state the decoder will have
// after that position's own sequence: a step enters its first position into the table of its
// context (method 2 also every position into a hashed table), which makes the entries older
// than it one age older, and a match changes the hint of the entry it came from. The search sees
// those changes as an overlay on the tables as they are at end_, so every age and length it
// prices is the one the decoder decodes. Prices come from the models as they are at end_.
//
// The pass ends where no match found so far reaches beyond the position it has come to (every
// sequence goes through it), at a match of parseNiceLength or more (taken at once), or at the
// end of the window; the steps of the cheapest sequence to that end are then coded.
#include <algorithm>
#include <limits>

#include "writer/lz_encoder.h"

namespace jq {

namespace {

constexpr uint32_t kUnreached = std::numeric_limits<uint32_t>::max();
// Shorter matches cost the decoder more than they save.
constexpr int kShortestParsed = 3;

}  // namespace

ErrorCode LzEncoder::pricedParse() {
    const uint32_t p = end_;
    // A step may start only where the decoder does not slide first, and on bytes already here.
    const uint32_t slideAt = static_cast<uint32_t>(bufferSize_) - LzStage::kHeadroom;
    uint32_t horizon = static_cast<uint32_t>(options_.parseWindow);
    horizon = std::min(horizon, fill_ - p);
    horizon = std::min(horizon, slideAt > p ? slideAt - p : 1u);
    const size_t nodeCount = static_cast<size_t>(horizon) + LzStage::kMaxLength + 1;
    if (nodes_.size() < nodeCount) nodes_.resize(nodeCount);
    const int sets = tableSetCount();
    for (int k = 0; k < sets; ++k) {
        if (tableAt_[k].size() < horizon) tableAt_[k].resize(horizon);
        lengthPrices_[k].clear();
    }
    if (pathAt_.size() < horizon) {
        pathAt_.resize(horizon);
        pathDepth_.resize(horizon);
    }
    path_.clear();
    nodes_[0] = ParseNode{0, -1, 0, 0, 0, 0, choice_.state()};
    int reached = 0;   // nodes up to here hold a price (or kUnreached)
    int matchEnd = 0;  // the furthest end of a match found
    int finalEnd = -1;
    auto relax = [&](int to, const ParseNode& n) {
        while (reached < to) nodes_[++reached].price = kUnreached;
        if (n.price < nodes_[to].price) nodes_[to] = n;
    };
    auto lengthPrice = [&](int set, const EscapeModel& lengths, int n) {
        std::vector<uint32_t>& cache = lengthPrices_[set];
        while (static_cast<int>(cache.size()) <= n)
            cache.push_back(lengths.price(static_cast<int>(cache.size()), 1023));
        return cache[static_cast<size_t>(n)];
    };

    for (int i = 0;; ++i) {
        if (i > 0 && i >= matchEnd) {
            finalEnd = i;
            break;
        }
        if (i >= static_cast<int>(horizon)) {
            finalEnd = std::max(matchEnd, i);
            break;
        }
        const uint32_t j = p + static_cast<uint32_t>(i);
        const ParseNode here = nodes_[static_cast<size_t>(i)];
        // The chains' heads of the next positions are far apart in memory: ask for them early.
        if (j + 2 < fill_) {
            for (int k = 1; k <= sets; ++k) {
                const TableSetView set = tableSet(k);
                set.index.prefetch(set.index.key(tableOf(k, j + 2), window_ + j + 2));
            }
        }
        int limit = static_cast<int>(fill_ - j);
        if (limit > LzStage::kMaxLength) limit = LzStage::kMaxLength;

        // The sequence to here, oldest step first (the positions the steps end at): the one to
        // the step's start and the step. Copied whole, so that reading it is not a walk from node
        // to node.
        const int from = here.from;
        const size_t pathStart = path_.size();
        if (i > 0) {
            const size_t before = pathAt_[static_cast<size_t>(from)];
            const size_t depth = pathDepth_[static_cast<size_t>(from)];
            path_.reserve(path_.size() + depth + 1);
            for (size_t a = 0; a < depth; ++a) path_.push_back(path_[before + a]);
            path_.push_back(i);
        }
        pathAt_[static_cast<size_t>(i)] = pathStart;
        pathDepth_[static_cast<size_t>(i)] = path_.size() - pathStart;
        const int* const steps = path_.data() + pathStart;
        const int stepCount = static_cast<int>(path_.size() - pathStart);

        relax(i + 1, ParseNode{here.price + choice_.priceAt(here.choiceState, 0) +
                                   literals_.price(window_ + j),
                               i, 0, 0, 0, 1, choice_.stateAfter(here.choiceState, 0)});

        candidates_.clear();
        for (int k = 1; k <= sets; ++k) {
            const TableSetView set = tableSet(k);
            const int x = tableOf(k, j);
            tableAt_[k - 1][static_cast<size_t>(i)] = x;
            const PositionTable& t = set.tables[x];
            if (t.capacity == 0) continue;
            // The entries entered into this table since end_, newest first.
            fresh_.clear();
            if (set.everyPosition) {
                for (int q = i - 1; q >= 0; --q)
                    if (tableAt_[k - 1][static_cast<size_t>(q)] == x)
                        fresh_.push_back(p + static_cast<uint32_t>(q));
            } else {
                for (int a = stepCount - 1; a >= 0; --a) {
                    const int start = nodes_[static_cast<size_t>(steps[a])].from;
                    if (tableAt_[k - 1][static_cast<size_t>(start)] == x)
                        fresh_.push_back(p + static_cast<uint32_t>(start));
                }
            }
            // The hints the sequence's matches from this table have left, the newest first.
            hintsSince_.clear();
            for (int a = stepCount - 1; a >= 0; --a) {
                const ParseNode& s = nodes_[static_cast<size_t>(steps[a])];
                if (s.k != k || tableAt_[k - 1][static_cast<size_t>(s.from)] != x) continue;
                const bool known = std::any_of(hintsSince_.begin(), hintsSince_.end(),
                                               [&](const auto& h) { return h.first == s.src; });
                if (!known) hintsSince_.emplace_back(s.src, hintAfterMatch(s.length, minLength_));
            }
            const int added = static_cast<int>(fresh_.size());
            const int filled = std::min(t.capacity, t.filled + added);
            const uint32_t choice = here.price + choice_.priceAt(here.choiceState, k);
            auto consider = [&](uint32_t src, int age, uint8_t hint) {
                for (const auto& h : hintsSince_)
                    if (h.first == src) hint = h.second;
                const int shortest = matchLength(hint, 0, minLength_);
                const int longest = std::min(shortest + 1023, limit);
                const int lo = std::max(shortest, kShortestParsed);
                if (lo > longest) return;
                const int length = commonLength(src, j, longest);
                if (length < lo) return;
                const uint32_t index = filled > 1 ? set.indexes.price(age, filled - 1) : 0;
                candidates_.push_back(
                    ParseCandidate{choice + index, src, k, age, shortest, lo, length});
            };
            for (int a = 0; a < added && a < t.capacity; ++a) consider(fresh_[a], a, 0);
            forEachCandidate(t, x, set.index, j, limit, [&](int baseAge) {
                const int age = baseAge + added;
                if (age < t.capacity) {
                    const int e = t.entry(baseAge);
                    consider(t.positions[e], age, t.hints[e]);
                }
                return candidates_.empty() || candidates_.back().length < options_.parseNiceLength;
            });
        }

        // A long match is taken at once.
        const ParseCandidate* longest = nullptr;
        for (const ParseCandidate& c : candidates_)
            if (!longest || c.length > longest->length) longest = &c;
        if (longest && longest->length >= options_.parseNiceLength) {
            const ParseCandidate& c = *longest;
            const int to = i + c.length;
            while (reached < to) nodes_[++reached].price = kUnreached;
            nodes_[static_cast<size_t>(to)] = ParseNode{
                c.base + lengthPrice(c.k - 1, tableSet(c.k).lengths, c.length - c.shortest),
                i,
                c.src,
                c.k,
                c.age,
                c.length,
                choice_.stateAfter(here.choiceState, c.k)};
            finalEnd = to;
            break;
        }
        // Every length of every match that no other one makes cheaper at its own longest.
        for (size_t a = 0; a < candidates_.size(); ++a) {
            const ParseCandidate& c = candidates_[a];
            const EscapeModel& lengths = tableSet(c.k).lengths;
            const uint32_t top = c.base + lengthPrice(c.k - 1, lengths, c.length - c.shortest);
            bool beaten = false;
            for (size_t b = 0; b < candidates_.size() && !beaten; ++b) {
                const ParseCandidate& d = candidates_[b];
                if (b == a || d.length < c.length || d.lo > c.lo) continue;
                const uint32_t other =
                    d.base + lengthPrice(d.k - 1, tableSet(d.k).lengths, c.length - d.shortest);
                beaten = other < top || (other == top && b < a);
            }
            if (beaten) continue;
            const int state = choice_.stateAfter(here.choiceState, c.k);
            for (int length = c.lo; length <= c.length; ++length) {
                relax(i + length,
                      ParseNode{c.base + lengthPrice(c.k - 1, lengths, length - c.shortest), i,
                                c.src, c.k, c.age, length, state});
            }
            matchEnd = std::max(matchEnd, i + c.length);
        }
    }

    // The cheapest sequence to finalEnd, coded from its first step.
    chosen_.clear();
    for (int m = finalEnd; m > 0; m = nodes_[static_cast<size_t>(m)].from) chosen_.push_back(m);
    for (auto it = chosen_.rbegin(); it != chosen_.rend(); ++it) {
        const ParseNode& s = nodes_[static_cast<size_t>(*it)];
        const ErrorCode e = codeChosen(s.k, s.age, s.length, s.src);
        if (e < 0) return e;
    }
    return kOk;
}

}  // namespace jq
