#include "crypto/stream_cipher.h"

#include "crypto/wipe.h"

namespace jq {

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
