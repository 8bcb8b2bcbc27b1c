#include "methods/context/log_table.h"

#include <cmath>

namespace jq {

namespace {

struct LogValues {
    uint16_t v[kLogTableSize];
    LogValues() {
        v[0] = 0;
        // log2 of an integer is either an integer or irrational, so no value lies on a rounding
        // tie and the double result rounds the same on every platform.
        for (int x = 1; x < kLogTableSize; ++x)
            v[x] = static_cast<uint16_t>(std::lround(2048.0 * std::log2(static_cast<double>(x))));
    }
};

const LogValues& values() {
    static const LogValues table;  // initialised once, thread-safe
    return table;
}

}  // namespace

void fillLogTable() {
    (void)values();
}

const uint16_t* logTable() {
    return values().v;
}

}  // namespace jq
