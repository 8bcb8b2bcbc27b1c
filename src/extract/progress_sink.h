// Progress of an extraction, as two bar positions from 0 to 4096 (the current item and the
// whole run) and the name of the current item.
#pragma once

#include <cstdint>
#include <string>

#include "platform/progress_view.h"
#include "platform/ui.h"

namespace jq {

class ProgressSink {
  public:
    static constexpr int kFull = kProgressFull;
    // The bars' range is 0 to 4097, one more than the last position given.
    static constexpr int kBarRange = 4097;

    explicit ProgressSink(ProgressView* view = nullptr) : view_(view) {}

    void setGrandTotal(uint64_t total) { grandTotal_ = total; }

    // A new item starts.
    void beginItem(const std::string& name, uint64_t size) {
        itemSize_ = size;
        lastItemPos_ = -1;
        if (view_) view_->setItemName(printableText(name));
    }

    // done bytes of the current item are finished. An item counts into the total once, at
    // the update that reports it complete.
    void update(uint64_t done) {
        int item = itemSize_ == 0 ? kFull : static_cast<int>(done * kFull / itemSize_);
        if (item != lastItemPos_) {
            lastItemPos_ = item;
            if (view_) view_->setItemPosition(item);
        }
        int total =
            grandTotal_ == 0 ? kFull : static_cast<int>((doneTotal_ + done) * kFull / grandTotal_);
        if (total != lastTotalPos_) {
            lastTotalPos_ = total;
            if (view_) view_->setTotalPosition(total);
        }
        if (done == itemSize_) doneTotal_ += done;
    }

    uint64_t itemSize() const { return itemSize_; }
    uint64_t doneTotal() const { return doneTotal_; }
    uint64_t grandTotal() const { return grandTotal_; }
    int lastItemPosition() const { return lastItemPos_; }
    int lastTotalPosition() const { return lastTotalPos_; }

  private:
    ProgressView* view_;
    uint64_t itemSize_ = 1;
    uint64_t doneTotal_ = 0;
    uint64_t grandTotal_ = 0;
    int lastItemPos_ = -1;
    int lastTotalPos_ = -1;
};

}  // namespace jq
