/*
 * Counts the bytes of a section so that padding can be computed from its start, and sends them
 * through the cipher while an enciphered stretch is open.
 */
#include "writer/section_sink.h"

namespace jq {

StreamPosition SectionSink::begin() {
    count_ = 0;
    cipher_.reset();
    return archive_ ? archive_->position() : StreamPosition{};
}

void SectionSink::putByte(uint8_t b) {
    ++count_;
    if (cipher_)
        cipher_->putByte(b, *out_);
    else
        out_->putByte(b);
}

void SectionSink::alignToWord() {
    while (count_ % 4 != 0) putByte(0);
}

void SectionSink::beginEnciphered(const uint8_t* key) {
    alignToWord();
    cipher_.reset();
    if (key) cipher_ = std::make_unique<StretchEncipherer>(key);
    stretchStart_ = count_;
}

void SectionSink::endEnciphered() {
    alignToWord();
    if (!cipher_) return;
    cipher_->endStretch(*out_);
    // Counts the fill of the last block: 20 bytes in the stretch add 12.
    count_ += (16 - (count_ - stretchStart_) % 16) % 16;
    cipher_.reset();
}

}  // namespace jq
