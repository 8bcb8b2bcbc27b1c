#include "writer/file_order.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "platform/files.h"

namespace jq {

namespace {

constexpr size_t kShingle = 12;
// A file larger than kSampleWhole is sampled as its first kSampleHead bytes and kPieces pieces
// of kPiece bytes spaced evenly over the rest.
constexpr size_t kSampleHead = size_t{256} << 10;
constexpr size_t kPiece = 4096;
constexpr size_t kPieces = (kSampleWhole - kSampleHead) / kPiece;
// A sketch value that more files than this share tells little (zeros, padding, common
// headers) and would make the chain quadratic: it is not used to find neighbours.
constexpr size_t kCommonValue = 256;
// The least number of shared sketch values (of kSketchSize) for which the chain follows content
// rather than the name order: below it, a jump to a file elsewhere loses the neighbours that
// the folder gave (measured on Python sources, where fewer cost up to 2.5% with method 1).
constexpr unsigned kLeastShared = 8;

uint64_t mix(uint64_t x) {
    x ^= x >> 31;
    x *= 0x7fb5d329728ea185ull;
    x ^= x >> 27;
    x *= 0x81dadef4bc2dd44dull;
    x ^= x >> 33;
    return x;
}

// Little-endian loads, so that every machine orders alike.
uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// The name's extension, lower-cased (ASCII only: the names are code-page text); "" for none.
std::string extensionOf(const std::string& storedName) {
    const size_t slash = storedName.find_last_of('\\');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = storedName.find_last_of('.');
    if (dot == std::string::npos || dot <= start) return std::string();
    std::string ext = storedName.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

}  // namespace

FileSignature signatureOf(const uint8_t* data, size_t n, uint64_t size, bool withSketch) {
    FileSignature s;
    s.size = size;
    s.sampled = true;
    uint64_t h = mix(size ^ 0x9e3779b97f4a7c15ull);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) h = mix(h ^ load64(data + i));
    for (; i < n; ++i) h = mix(h ^ data[i]);
    s.contentHash = h;
    if (!withSketch) return s;
    // The kSketchSize smallest distinct shingle hashes, kept as a max-heap while scanning.
    std::vector<uint64_t>& heap = s.sketch;
    heap.reserve(kSketchSize);
    for (size_t p = 0; p + kShingle <= n; ++p) {
        const uint64_t v =
            mix(load64(data + p) ^ (uint64_t{load32(data + p + 8)} * 0x9e3779b97f4a7c15ull));
        if (heap.size() == kSketchSize && v >= heap.front()) continue;
        if (std::find(heap.begin(), heap.end(), v) != heap.end()) continue;
        if (heap.size() == kSketchSize) {
            std::pop_heap(heap.begin(), heap.end());
            heap.back() = v;
        } else {
            heap.push_back(v);
        }
        std::push_heap(heap.begin(), heap.end());
    }
    std::sort(heap.begin(), heap.end());
    return s;
}

FileSignature readSignature(const std::string& path, uint64_t size, bool withSketch) {
    FileSignature unread;
    unread.size = size;
    std::unique_ptr<File> f = openFileForReading(path);
    if (!f) return unread;
    std::vector<uint8_t> sample;
    auto take = [&](size_t n) {
        const size_t at = sample.size();
        sample.resize(at + n);
        size_t done = 0;
        while (done < n) {
            size_t got = 0;
            if (!f->read(sample.data() + at + done, n - done, got) || got == 0) break;
            done += got;
        }
        sample.resize(at + done);
        return done == n;
    };
    if (size <= kSampleWhole) {
        if (!take(static_cast<size_t>(size))) return unread;
    } else {
        if (!take(kSampleHead)) return unread;
        const uint64_t rest = size - kSampleHead;
        for (size_t k = 0; k < kPieces; ++k) {
            const uint64_t at = kSampleHead + (rest - kPiece) * k / (kPieces - 1);
            if (!f->seek(at) || !take(kPiece)) return unread;
        }
    }
    return signatureOf(sample.data(), sample.size(), size, withSketch);
}

std::vector<size_t> orderByLikeness(const std::vector<OrderedFile>& files,
                                    const std::vector<FileSignature>& signatures, unsigned steps) {
    const size_t n = files.size();
    std::vector<size_t> base(n);
    for (size_t i = 0; i < n; ++i) base[i] = i;
    if (steps & kOrderNames) {
        std::vector<std::string> extensions(n);
        for (size_t i = 0; i < n; ++i) extensions[i] = extensionOf(files[i].storedName);
        std::stable_sort(base.begin(), base.end(), [&](size_t a, size_t b) {
            if (extensions[a] != extensions[b]) return extensions[a] < extensions[b];
            return files[a].storedName < files[b].storedName;
        });
    }

    // The files that lead (the first of identical ones, in the base order), and the copies
    // that follow each.
    std::vector<size_t> leaders;
    std::vector<std::vector<size_t>> copies(n);
    if (steps & kOrderIdentical) {
        std::map<std::pair<uint64_t, uint64_t>, size_t> first;
        for (size_t i : base) {
            const FileSignature& s = signatures[i];
            if (!s.sampled) {
                leaders.push_back(i);
                continue;
            }
            auto [at, fresh] = first.emplace(std::make_pair(s.size, s.contentHash), i);
            if (fresh)
                leaders.push_back(i);
            else
                copies[at->second].push_back(i);
        }
    } else {
        leaders = base;
    }

    std::vector<size_t> chain;
    if ((steps & kOrderChain) && !leaders.empty()) {
        // Every sketch value with the leaders (by their position in `leaders`) that hold it.
        std::vector<std::pair<uint64_t, uint32_t>> holders;
        for (size_t r = 0; r < leaders.size(); ++r)
            for (uint64_t v : signatures[leaders[r]].sketch)
                holders.emplace_back(v, static_cast<uint32_t>(r));
        std::sort(holders.begin(), holders.end());
        std::vector<bool> placed(leaders.size(), false);
        std::vector<unsigned> shared(leaders.size(), 0);
        std::vector<uint32_t> touched;
        size_t next = 0;  // the first leader not placed, in the base order
        size_t current = 0;
        for (size_t count = 0; count < leaders.size(); ++count) {
            placed[current] = true;
            chain.push_back(leaders[current]);
            touched.clear();
            for (uint64_t v : signatures[leaders[current]].sketch) {
                auto from = std::lower_bound(holders.begin(), holders.end(),
                                             std::make_pair(v, uint32_t{0}));
                auto to = std::upper_bound(from, holders.end(), std::make_pair(v, UINT32_MAX));
                if (static_cast<size_t>(to - from) > kCommonValue) continue;
                for (auto h = from; h != to; ++h) {
                    if (placed[h->second]) continue;
                    if (shared[h->second]++ == 0) touched.push_back(h->second);
                }
            }
            size_t best = leaders.size();
            unsigned most = kLeastShared - 1;
            for (uint32_t r : touched) {
                if (shared[r] > most || (shared[r] == most && r < best)) {
                    most = shared[r];
                    best = r;
                }
                shared[r] = 0;
            }
            if (best == leaders.size()) {
                while (next < leaders.size() && placed[next]) ++next;
                best = next;
            }
            current = best;
            if (current == leaders.size()) break;
        }
    } else {
        chain = leaders;
    }

    std::vector<size_t> order;
    order.reserve(n);
    for (size_t i : chain) {
        order.push_back(i);
        order.insert(order.end(), copies[i].begin(), copies[i].end());
    }
    return order;
}

std::vector<size_t> orderByLikeness(const std::vector<OrderedFile>& files, unsigned steps) {
    // The sketches take about 1.5 KiB a file while the chain is made: beyond kMostChained files
    // only identical files and names order them.
    if (files.size() > kMostChained) steps &= ~unsigned{kOrderChain};
    std::vector<FileSignature> signatures;
    signatures.reserve(files.size());
    for (const OrderedFile& f : files) {
        if (steps & (kOrderIdentical | kOrderChain))
            signatures.push_back(readSignature(f.hostPath, f.size, (steps & kOrderChain) != 0));
        else
            signatures.emplace_back();
    }
    return orderByLikeness(files, signatures, steps);
}

}  // namespace jq
