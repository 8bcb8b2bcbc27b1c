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

}  // namespace
}  // namespace jq
