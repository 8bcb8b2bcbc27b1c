#include "crypto/stream_cipher.h"

#include "crypto/wipe.h"

namespace jq {

StretchDecipherer::StretchDecipherer() {
    const uint8_t zero[16] = {};
    setKey(zero);
    for (uint32_t& w : words_) w = 0;
}

void StretchDecipherer::setKey(const uint8_t key[16]) {
    schedule_ = makeDecryptionSchedule(key);
    wordsUsed_ = 4;
}

void StretchDecipherer::loadBlock(const uint8_t raw[16]) {
    uint8_t plain[16];
    for (int i = 0; i < 16; ++i) plain[i] = raw[i];
    decryptBlock(plain, schedule_);
    for (int w = 0; w < 4; ++w)
        words_[w] = static_cast<uint32_t>(plain[4 * w]) |
                    static_cast<uint32_t>(plain[4 * w + 1]) << 8 |
                    static_cast<uint32_t>(plain[4 * w + 2]) << 16 |
                    static_cast<uint32_t>(plain[4 * w + 3]) << 24;
    wordsUsed_ = 0;
}

int StretchDecipherer::dropRest() {
    if (wordsUsed_ >= 4) return 0;
    int dropped = 4 * (4 - wordsUsed_);
    wordsUsed_ = 4;
    return dropped;
}

StretchEncipherer::StretchEncipherer(const uint8_t key[16])
    : schedule_(makeEncryptionSchedule(key)) {}

StretchEncipherer::~StretchEncipherer() {
    wipeSchedule(schedule_);
    secureWipe(block_, sizeof block_);
}

void StretchEncipherer::putByte(uint8_t b, ByteSink& out) {
    // Stream byte k of a word goes to cipher byte 3 - k of that word.
    block_[(filled_ & ~3) | (3 - (filled_ & 3))] = b;
    if (++filled_ < 16) return;
    encryptBlock(block_, schedule_);
    for (uint8_t c : block_) out.putByte(c);
    filled_ = 0;
}

void StretchEncipherer::endStretch(ByteSink& out) {
    while (filled_ != 0) putByte(0, out);
}

}  // namespace jq
