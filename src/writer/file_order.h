// The order of the files inside a solid block: files that share content one after the other, so
// that what recurs lies within the coders' reach (the match model's hash chains, the LZ
// methods' windows and position tables) rather than a block apart.
//
// - Identical files follow the first of them (the copy then costs almost nothing).
// - The others are taken by extension (".dll" beside ".dll"), and within one by name, so that
//   the files of a folder stay together: sorting by name stem or size class as well split
//   folders of sources and coded them larger.
// - From there a greedy chain: after each file comes the one not yet placed whose content
//   signature shares most with it (a bottom-k sketch of 12-byte shingles), or, when none shares
//   anything, the next one in the order above.
//
// The order depends on the files' names, sizes and contents only (no addresses, no hash seeds,
// ties broken by position in the order above and so by stored name): the same files give the
// same archive on any machine and for any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jq {

struct OrderedFile {
    std::string hostPath;
    std::string storedName;  // '\'-separated
    uint64_t size = 0;
};

// What the ordering knows of a file's content, from a bounded sample of it: the whole file up
// to kSampleWhole bytes, else its head and pieces spaced over the rest.
struct FileSignature {
    uint64_t size = 0;
    uint64_t contentHash = 0;      // of the sampled bytes and the size
    std::vector<uint64_t> sketch;  // the smallest distinct shingle hashes, ascending
    bool sampled = false;          // false when the file could not be read
};

constexpr size_t kSampleWhole = size_t{1} << 20;
constexpr size_t kSketchSize = 64;
// The most files the chain step orders; more are ordered by the other steps alone.
constexpr size_t kMostChained = size_t{1} << 16;

// The signature of `n` sampled bytes of a file of `size` bytes; without `withSketch` only the
// hash (what tells identical files), and the sketch stays empty.
FileSignature signatureOf(const uint8_t* data, size_t n, uint64_t size, bool withSketch = true);
// The signature of the file at path (an unreadable file gets an empty sketch and hash 0).
FileSignature readSignature(const std::string& path, uint64_t size, bool withSketch = true);

// The steps of the ordering, to be measured one by one; kOrderAll is what the writer uses.
enum OrderStep : unsigned {
    kOrderIdentical = 1,  // identical files adjacent
    kOrderNames = 2,      // by extension, then name
    kOrderChain = 4,      // chained by content signature
    kOrderAll = 7,
};

// The order of files (indices into files), given their signatures (one per file). With no step
// the order is the given one.
std::vector<size_t> orderByLikeness(const std::vector<OrderedFile>& files,
                                    const std::vector<FileSignature>& signatures,
                                    unsigned steps = kOrderAll);
// The same, reading each file's signature (the chain step only up to kMostChained files).
std::vector<size_t> orderByLikeness(const std::vector<OrderedFile>& files,
                                    unsigned steps = kOrderAll);

}  // namespace jq
