// Decryption throughput of enciphered stretches, beside AES-128-ECB decryption of the same bytes
// by `openssl enc -d` as the anchor for what a block cipher costs on this machine.
//
// Usage: bench_crypto [megabytes]   (default 64)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crypto/key.h"
#include "crypto/square.h"
#include "crypto/stream_cipher.h"

using namespace jq;

namespace {

double seconds(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const size_t n = mb << 20;
    std::vector<uint8_t> data(n);
    std::mt19937 rng(1);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    uint8_t key[16];
    deriveKey(reinterpret_cast<const uint8_t*>("bench"), 5, key);

    // Raw block decryption.
    SquareKeySchedule ks = makeDecryptionSchedule(key);
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; i += 16) decryptBlock(data.data() + i, ks);
    const double tBlocks = seconds(t0);

    // The stream's path: one block deciphered per four words, bytes taken out of each word.
    StretchDecipherer d;
    d.setKey(key);
    uint32_t sum = 0;
    t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; i += 16) {
        d.loadBlock(data.data() + i);
        for (int w = 0; w < 4; ++w) {
            uint32_t word = d.nextWord();
            for (int k = 24; k >= 0; k -= 8) sum += (word >> k) & 0xFF;
        }
    }
    const double tStream = seconds(t0);

    // Encryption, for the writer.
    SquareKeySchedule ke = makeEncryptionSchedule(key);
    t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; i += 16) encryptBlock(data.data() + i, ke);
    const double tEnc = seconds(t0);

    std::printf("bytes: %zu MiB\n", mb);
    std::printf("square decryptBlock:        %8.1f MB/s\n", n / tBlocks / 1e6);
    std::printf("square stretch word fetch:  %8.1f MB/s (checksum %u)\n", n / tStream / 1e6, sum);
    std::printf("square encryptBlock:        %8.1f MB/s\n", n / tEnc / 1e6);

    // The anchor: openssl's AES-128-ECB decryption of the same bytes, file to /dev/null.
    const char* path = "/tmp/bench_crypto_input.bin";
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(data.data(), 1, n, f);
        std::fclose(f);
        const std::string cmd = std::string(
                                    "openssl enc -d -aes-128-ecb -nopad -K "
                                    "000102030405060708090a0b0c0d0e0f -in ") +
                                path + " -out /dev/null 2>/dev/null";
        t0 = std::chrono::steady_clock::now();
        const int rc = std::system(cmd.c_str());
        const double tAes = seconds(t0);
        if (rc == 0)
            std::printf(
                "openssl aes-128-ecb -d:     %8.1f MB/s (process start and file read "
                "included)\n",
                n / tAes / 1e6);
        else
            std::printf("openssl aes-128-ecb -d:     not available (install openssl)\n");
        std::remove(path);
    }
    return 0;
}
