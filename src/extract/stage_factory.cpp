/*
 * Turns a block's method and filter numbers into a stack of decoding stages. makeStageChain first
 * creates the method's stage, then wraps it in the filters, each new stage taking ownership of the
 * one below; if a step fails, the caller gets an empty chain. blockMemory follows the same choice
 * of method without building anything, so the two switches have to stay in step.
 */
#include "extract/stage_factory.h"

#include "filters/delta_filter.h"
#include "filters/exe_filter.h"
#include "filters/text_filters.h"
#include "methods/context/context_stage.h"
#include "methods/lz/lz2_stage.h"
#include "methods/lz/lz_stage.h"
#include "methods/lz/stored_stage.h"

namespace jq {

int filterForType(int type) {
    switch (type) {
        case 1:
            return kFilterText;
        case 3:
            return kFilterLineBreaks;
        case 4:
            return kFilterExe;
        case 6:
        case 7:
        case 8:
            return kFilterNone;
        case 9:
        case 10:
        case 11:
            return 4;
        default:
            // Types 2 and 5, for example, end here and keep the filter coded in the block.
            return -1;
    }
}

namespace {

ErrorCode makeMethod(const BlockEntry& block, std::unique_ptr<DecodeStage>& stage) {
    switch (block.method) {
        case kMethodStored:
            stage = std::make_unique<StoredStage>();
            return kOk;
        case kMethodLz1:
            stage = std::make_unique<LzStage>(block.tableSize, block.bufferSize);
            return kOk;
        case kMethodContext:
            stage = std::make_unique<ContextModelStage>(static_cast<uint32_t>(block.modelSize),
                                                        static_cast<uint32_t>(block.bufferSize),
                                                        block.type == 4 || block.type == 5);
            return kOk;
        case kMethodLz2:
            stage = std::make_unique<Lz2Stage>(block.tableSize, block.bufferSize);
            return kOk;
        default:
            // The stage is left unset, so the caller's chain stays empty.
            return kErrCorruptData;
    }
}

// Puts a filter stage on top of the chain and returns it.
template <class Filter, class... Args>
Filter* wrap(StageChain& chain, Args&&... args) {
    // release empties top before the new filter takes the pointer, so the reset below deletes
    // nothing. The returned pointer does not own the filter and is valid only while the chain
    // holds it.
    auto* filter = new Filter(chain.top.release(), std::forward<Args>(args)...);
    chain.top.reset(filter);
    return filter;
}

ErrorCode addFilters(const BlockEntry& block, StageChain& chain) {
    const int f = block.filter;
    // Order from the method upwards: executable or delta, capital, line breaks, punctuation.
    if (f == kFilterExe) chain.exeFilter = wrap<ExeFilter>(chain);
    if (f >= kFilterDeltaFirst && f <= kFilterDeltaLast) wrap<DeltaFilter>(chain, f - 1);
    // Stops the build if one of these codes changes, as the note below quotes 18 and method 3 as
    // plain numbers.
    static_assert(kFilterText == 17 && kFilterLineBreaks == 18 && kMethodContext == 3);
    if (f == kFilterText || f == kFilterLineBreaks)
        chain.top.reset(stackTextFilters(chain.top.release(), f, block.method));
    // Filters 0 and 11 to 16 add no stage; 18 adds one only over method 3.
    return kOk;
}

}  // namespace

ErrorCode makeStageChain(const BlockEntry& block, StageChain& chain) {
    // Frees the stages of an earlier block and clears exeFilter, which would otherwise point into
    // a deleted chain.
    chain = StageChain{};
    ErrorCode e = makeMethod(block, chain.top);
    if (e < 0) return e;
    e = addFilters(block, chain);
    if (e < 0) chain = StageChain{};
    return e;
}

uint64_t blockMemory(const BlockEntry& block) {
    // The type is tested first because the method number need not name a stage: WaveDecoder, for
    // one, hands it to its model as a variant.
    if (block.type == kBlockDirectory || block.type == kBlockAudioFirst ||
        block.type == kBlockAudioLast)
        return 0;
    switch (block.method) {
        case kMethodLz1:
            return LzStage::memoryFor(block.tableSize, block.bufferSize);
        case kMethodLz2:
            return Lz2Stage::memoryFor(block.tableSize, block.bufferSize);
        case kMethodContext:
            // These arguments must match those makeMethod passes to ContextModelStage, or the size
            // reported is not that of the block's model.
            return ContextModel::memoryFor(static_cast<uint32_t>(block.modelSize),
                                           static_cast<uint32_t>(block.bufferSize),
                                           block.type == 4 || block.type == 5);
        default:
            // Stored blocks and unknown methods both give 0, so this result does not tell whether
            // a block can be decoded.
            return 0;
    }
}

bool stageChainSupported(const BlockEntry& block) {
    // Real stages are constructed for the answer and destroyed on return.
    StageChain chain;
    return makeStageChain(block, chain) >= 0;
}

}  // namespace jq
