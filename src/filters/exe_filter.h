// Filter 1: 32-bit x86 code.
//
// The compressor turned the 32-bit operand of every near call (E8), near jump (E9) and two-byte
// conditional jump (0F 80 to 0F 8F) from a relative displacement into one based on the
// instruction's offset in its file, so that calls to one target repeat as byte strings. The
// decoding filter turns them back while bytes pass through. The same opcode scanner and the pair
// of operand conversions serve the writer's forward transform.
#pragma once

#include <cstdint>

#include "coder/stage.h"

namespace jq {

// Operand conversions for an instruction at offset `position` of a file `fileLength` bytes
// long. On the values -position .. fileLength - position - 1 they are a rotation by `position`
// modulo `fileLength` and its inverse; all other values pass unchanged. 32-bit wrapping
// arithmetic throughout, the comparisons signed.
inline int32_t exeDecodeOperand(int32_t operand, uint32_t position, uint32_t fileLength) {
    const uint32_t p = position, s = fileLength;
    const int32_t low = static_cast<int32_t>(0u - p);
    const int32_t high = static_cast<int32_t>(s - p);
    if (operand < low || operand >= high) return operand;
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(operand) - p);
    if (v < low) v = static_cast<int32_t>(static_cast<uint32_t>(v) + s);
    return v;
}

inline int32_t exeEncodeOperand(int32_t value, uint32_t position, uint32_t fileLength) {
    const uint32_t p = position, s = fileLength;
    const int32_t low = static_cast<int32_t>(0u - p);
    const int32_t high = static_cast<int32_t>(s - p);
    if (value < low || value >= high) return value;
    int32_t e = static_cast<int32_t>(static_cast<uint32_t>(value) + p);
    if (e >= high) e = static_cast<int32_t>(static_cast<uint32_t>(e) - s);
    return e;
}

// The scanner over plain bytes, shared by the filter and the writer. State 0 looks for an
// opcode, state 1 follows a 0F byte; after an opcode the scanner expects a 4-byte operand
// (kConditional after 0F 8x, kCall after E8 / E9).
struct ExeScanner {
    enum : int { kOpcode = 0, kAfter0F = 1, kConditional = 2, kCall = 6 };

    int state = kOpcode;
    // Offset of the instruction in its file and the low 32 bits of the file's length; the offset
    // wraps modulo 2^32 in files of 4 GiB or more.
    uint32_t position = 0;
    uint32_t fileLength = 0;

    void beginFile(uint64_t length) {
        position = 0;
        fileLength = static_cast<uint32_t>(length);
    }
    // One plain byte in state kOpcode or kAfter0F; returns the next state.
    int scan(uint8_t b) {
        if (state == kOpcode) {
            if (b == 0x0F) return state = kAfter0F;
            if (b == 0xE8 || b == 0xE9) return state = kCall;
            position += 1;
            return state;
        }
        if ((b & 0xF0) == 0x80) return state = kConditional;
        position += 2;
        return state = kOpcode;
    }
    bool expectsOperand() const { return state == kConditional || state == kCall; }
    // After the operand's last byte: the position moves past the whole instruction.
    void endOperand() {
        position += state == kConditional ? 6 : 5;
        state = kOpcode;
    }
};

class ExeFilter final : public FilterStage {
  public:
    explicit ExeFilter(DecodeStage* source) : FilterStage(source) {}

    // Before the first byte of every file of the block (also files passed over). An instruction
    // cut by the file boundary is finished with the new file's position and length.
    void beginFile(uint64_t length) { scanner_.beginFile(length); }

    // A failed read of the source ends the stream with its error. An operand is read whole
    // before its first byte goes out, so at the end of a block the filter may read up to three
    // bytes past the last file into the method's tail, which nobody receives: the error of such
    // a read is returned only when a byte that depends on it is asked for.
    ErrorCode readByte(int& out) override;

  private:
    ExeScanner scanner_;
    int32_t operand_ = 0;
    int delivered_ = 4;             // operand bytes handed out; 4 when no operand is in progress
    int operandGood_ = 4;           // operand bytes read before the first failed read
    ErrorCode operandError_ = kOk;  // the error of that read
};

}  // namespace jq
