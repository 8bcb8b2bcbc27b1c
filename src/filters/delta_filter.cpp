/*
 * Reads in bulk from the source and adds the deltas back in place, through readByte's ring.
 */
#include "filters/delta_filter.h"

namespace jq {

ErrorCode DeltaFilter::read(uint8_t* dst, size_t n) {
    ErrorCode r = source_->read(dst, n);
    for (size_t i = 0; i < n; ++i) {
        dst[i] = static_cast<uint8_t>(ring_.reference(distance_) + dst[i]);
        ring_.push(dst[i]);
    }
    return r;
}

}  // namespace jq
