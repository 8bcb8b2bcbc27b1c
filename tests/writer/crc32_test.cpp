#include "coder/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace jq {
namespace {

TEST(Crc32, CheckValuesOfTheParameterSet) {
    const char* digits = "123456789";
    uint32_t reg = crcUpdate(kCrcPreset, reinterpret_cast<const uint8_t*>(digits), 9);
    EXPECT_EQ(crcValue(reg), 0xFC891918u);
    // An empty file stores 0; "ABC" as the reference archives store it.
    EXPECT_EQ(crcValue(kCrcPreset), 0u);
    uint32_t abc = kCrcPreset;
    for (char c : {'A', 'B', 'C'}) abc = crcUpdate(abc, static_cast<uint8_t>(c));
    EXPECT_EQ(crcValue(abc), 0xE719AB55u);
}

// The eight-bytes-at-a-time path must agree with the byte-wise register for every length and
// alignment.
TEST(Crc32, BulkUpdateMatchesBytewise) {
    uint8_t data[100];
    for (int i = 0; i < 100; ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    for (int start = 0; start < 8; ++start) {
        for (int n = 0; start + n <= 100; ++n) {
            uint32_t bytewise = kCrcPreset;
            for (int i = 0; i < n; ++i) bytewise = crcUpdate(bytewise, data[start + i]);
            ASSERT_EQ(crcUpdate(kCrcPreset, data + start, static_cast<size_t>(n)), bytewise)
                << start << " " << n;
        }
    }
}

}  // namespace
}  // namespace jq
