// The main of a fuzz target built without libFuzzer: runs the inputs named on the command line
// (files), or without arguments a fixed set of pseudo-random inputs (a third of their bytes
// zero), whose first byte can be made to walk through the target's modes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace jq {

inline int runStandaloneFuzz(int argc, char** argv, int randomInputs, bool countFirstByte) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream f(argv[i], std::ios::binary);
            const std::vector<uint8_t> v((std::istreambuf_iterator<char>(f)),
                                         std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(v.data(), v.size());
        }
        std::printf("%d inputs\n", argc - 1);
        return 0;
    }
    std::mt19937 rng(1);
    for (int i = 0; i < randomInputs; ++i) {
        std::vector<uint8_t> v(rng() % 4096);
        for (uint8_t& b : v) b = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
        if (countFirstByte && !v.empty()) v[0] = static_cast<uint8_t>(i);
        LLVMFuzzerTestOneInput(v.data(), v.size());
    }
    std::printf("%d pseudo-random inputs\n", randomInputs);
    return 0;
}

}  // namespace jq
