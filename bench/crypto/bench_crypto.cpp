// Decryption throughput of enciphered stretches, beside AES-128-ECB decryption of the same bytes
// by `openssl enc -d` as the anchor for what a block cipher costs on this machine.
//
// Usage: bench_crypto [megabytes]   (default 64)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_stream.h"
#include "archive/square_decipher.h"
#include "crypto/key.h"
#include "crypto/square.h"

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

    // The archive stream's path: enciphered bytes read one at a time from a file, one block
    // deciphered per 16 bytes.
    const char* streamPath = "/tmp/bench_crypto_stream.bin";
    double tStream = 0;
    uint32_t sum = 0;
    if (FILE* f = std::fopen(streamPath, "wb")) {
        std::fwrite(data.data(), 1, n, f);
        std::fclose(f);
        MessageCatalogue messages;
        ArchiveStream stream(messages);
        if (stream.openStream(streamPath) == kOk && stream.seek(0, 0) == kOk) {
            stream.setDecipher(std::make_unique<SquareDecipher>(key));
            stream.setDecrypting(true);
            t0 = std::chrono::steady_clock::now();
            for (size_t i = 0; i < n; ++i) sum += stream.getByte();
            tStream = seconds(t0);
        }
        stream.closeStream();
        std::remove(streamPath);
    }
    // Encryption, for the writer.
    SquareKeySchedule ke = makeEncryptionSchedule(key);
    t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; i += 16) encryptBlock(data.data() + i, ke);
    const double tEnc = seconds(t0);

    std::printf("bytes: %zu MiB\n", mb);
    std::printf("square decryptBlock:        %8.1f MB/s\n", n / tBlocks / 1e6);
    std::printf("archive stream, deciphering: %7.1f MB/s (checksum %u)\n", n / tStream / 1e6, sum);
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
