// The logarithm table of the context model: L[x] = 2048 * log2(x), rounded, for 1 <= x <= 4999.
#pragma once

#include <cstdint>

namespace jq {

inline constexpr int kLogTableSize = 5000;

// Fills the shared table; the program entry calls it once before any worker starts. Calling it
// again (or using logTable() first) is harmless.
void fillLogTable();

// The filled table (filled on first use if the entry did not do it). Index 0 holds 0 and is never
// asked for by the model.
const uint16_t* logTable();

}  // namespace jq
