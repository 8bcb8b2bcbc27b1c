// Byte sources and sinks of the range coder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "coder/error.h"

namespace jq {

// Where the range decoder takes its coded bytes from: the archive stream, or memory in tests.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // The next byte, 0 to 255. Never fails; a failure is kept for lastError().
    virtual uint8_t getByte() = 0;
    // The result of the most recent fetch of the underlying reader; 0 after a good one.
    virtual ErrorCode lastError() const { return kOk; }
    // 1 while the stream is being written, anything else while reading.
    virtual int mode() const { return 0; }
};

// A source over a memory range. Past the end it delivers zeros and counts them as overrun.
class MemorySource final : public ByteSource {
  public:
    MemorySource() = default;
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit MemorySource(const std::vector<uint8_t>& v) : data_(v.data()), size_(v.size()) {}

    uint8_t getByte() override {
        if (pos_ < size_) return data_[pos_++];
        ++overrun_;
        return 0;
    }
    size_t position() const { return pos_; }
    size_t overrun() const { return overrun_; }

  private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    size_t overrun_ = 0;
};

// Where the range encoder puts its bytes.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void putByte(uint8_t b) = 0;
};

class VectorSink final : public ByteSink {
  public:
    void putByte(uint8_t b) override { bytes.push_back(b); }
    std::vector<uint8_t> bytes;
};

}  // namespace jq
