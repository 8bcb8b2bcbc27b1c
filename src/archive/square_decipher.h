// The archive stream's cipher for encrypted archives: Square decryption under the run's key.
#pragma once

#include <cstdint>

#include "archive/archive_stream.h"
#include "crypto/square.h"

namespace jq {

class SquareDecipher final : public BlockDecipher {
  public:
    explicit SquareDecipher(const uint8_t key[16]) : schedule_(makeDecryptionSchedule(key)) {}
    ~SquareDecipher() override { wipeSchedule(schedule_); }
    void decryptBlock(uint8_t block[16]) const override { jq::decryptBlock(block, schedule_); }

  private:
    SquareKeySchedule schedule_;
};

}  // namespace jq
