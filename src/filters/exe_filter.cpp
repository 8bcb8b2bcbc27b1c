/*
 * Passes bytes through an opcode scanner; when it expects an operand, the filter reads four bytes
 * ahead, converts them and hands them out one per call.
 */
#include "filters/exe_filter.h"

namespace jq {

ErrorCode ExeFilter::readByte(int& out) {
    if (delivered_ < 4) {
        if (delivered_ >= operandGood_) return operandError_;
        out = static_cast<int>((static_cast<uint32_t>(operand_) >> (8 * delivered_)) & 0xFF);
        // The position moves with the fourth byte: a call at offset 100 then puts the next
        // instruction at 105.
        if (++delivered_ == 4) scanner_.endOperand();
        return kOk;
    }
    if (scanner_.expectsOperand()) {
        uint32_t v = 0;
        operandGood_ = 4;
        operandError_ = kOk;
        for (int i = 0; i < 4; ++i) {
            int b = 0;
            const ErrorCode e = source_->readByte(b);
            // The first failure is the one kept: if the third read fails, two bytes go out before
            // its error.
            if (e < 0 && operandError_ == kOk) {
                operandGood_ = i;
                operandError_ = e;
            }
            v |= static_cast<uint32_t>(b & 0xFF) << (8 * i);
        }
        operand_ =
            exeDecodeOperand(static_cast<int32_t>(v), scanner_.position, scanner_.fileLength);
        delivered_ = 0;
        if (operandGood_ == 0) return operandError_;
        out = static_cast<int>(static_cast<uint32_t>(operand_) & 0xFF);
        delivered_ = 1;
        return kOk;
    }
    int b = 0;
    const ErrorCode e = source_->readByte(b);
    if (e < 0) return e;
    out = b & 0xFF;
    scanner_.scan(static_cast<uint8_t>(out));
    return kOk;
}

}  // namespace jq
