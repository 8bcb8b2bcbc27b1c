#include "methods/context/log_table.h"

#include <cmath>

namespace jq {

namespace {

// Filled at run time rather than computed by the compiler into the program's data: the
// self-extractor stub carries 10 KB less that way.
uint16_t g_values[kLogTableSize];

bool fill() {
    g_values[0] = 0;
    // log2 of an integer is either an integer or irrational, so no value lies on a rounding
    // tie and the double result rounds the same on every platform.
    for (int x = 1; x < kLogTableSize; ++x)
        g_values[x] = static_cast<uint16_t>(std::lround(2048.0 * std::log2(static_cast<double>(x))));
    return true;
}

}  // namespace

void fillLogTable() {
    static const bool filled = fill();  // once, thread-safe where the build allows
    (void)filled;
}

const uint16_t* logTable() {
    fillLogTable();
    return g_values;
}

}  // namespace jq
