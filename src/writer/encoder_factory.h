// The one place that turns a block's method and filter numbers into encoding stages. Whoever adds
// a method or filter encoder adds its case here.
#pragma once

#include <memory>

#include "archive/format.h"
#include "coder/error.h"
#include "writer/encode_stage.h"

namespace jq {

// Invalid contents given to a writer (a parameter outside its coded range, a name too long, a
// count beyond what the trailer can hold, a method without encoder); the writer's error text
// tells which.
inline constexpr ErrorCode kErrWriterInput = -513;

// The method encoder for block.method with the block's parameters; null when this writer has
// none for that method.
std::unique_ptr<EncodeStage> makeMethodEncoder(const BlockEntry& block);

// The LZ method-1 encoder the catalogue and the header block's script use.
std::unique_ptr<EncodeStage> makeLz1Encoder(int tableSize, int bufferSize);

// The filter a block of this type is decoded with: the type's own filter where it implies one,
// otherwise the block table's filter.
int effectiveFilter(int type, int filter);

// The whole chain for a solid block: the method encoder below the forward transforms of the
// block's filter, in the reverse of the order in which the decoder stacks their inverse stages.
// kErrWriterInput with why set when a stage is missing.
ErrorCode makeEncoderChain(const BlockEntry& block, std::unique_ptr<EncodeStage>& top,
                           const char*& why);

}  // namespace jq
