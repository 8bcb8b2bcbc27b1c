// Builds the chain of stages that decodes a block: the method at the bottom, the filters above.
#pragma once

#include <cstdint>
#include <memory>

#include "archive/format.h"
#include "coder/error.h"
#include "coder/stage.h"

namespace jq {

class ExeFilter;

struct StageChain {
    std::unique_ptr<DecodeStage> top;  // owns every stage below it
    ExeFilter* exeFilter = nullptr;    // inside the chain, when it has one; it has to
                                       // know where each file of the block starts
};

// The filter a block type implies; -1 when the type keeps the coded filter.
int filterForType(int type);

// Builds the chain for the block's method and (already type-adjusted) filter. Methods and
// filters this program cannot decode give kErrCorruptData.
ErrorCode makeStageChain(const BlockEntry& block, StageChain& chain);

// The bytes the block's decoder allocates for its method (the filters' few bytes aside).
uint64_t blockMemory(const BlockEntry& block);

// True when makeStageChain can build the block's chain (block types 7 and 8 use no chain).
bool stageChainSupported(const BlockEntry& block);

}  // namespace jq
