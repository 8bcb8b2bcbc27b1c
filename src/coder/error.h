// Error codes shared by every part of the archive code.
//
// An ErrorCode is 0 for success or a negative number whose absolute value n picks the
// message text: group n / 256, index n % 256 (see archive/messages for the texts).
#pragma once

namespace jq {

using ErrorCode = int;

inline constexpr ErrorCode kOk = 0;
inline constexpr ErrorCode kErrOpenFile = -2;        // 002 "Unable to open file named '%0'."
inline constexpr ErrorCode kErrWriteFile = -5;       // 005 "Unable to write to file '%0'."
inline constexpr ErrorCode kErrReadFile = -6;        // 006 "Unable to read from file '%0'."
inline constexpr ErrorCode kErrNotArchive = -257;    // 101 "Archive is not an JQ format archive."
inline constexpr ErrorCode kErrWrongVersion = -258;  // 102 "Archive is the wrong version. ..."
inline constexpr ErrorCode kErrNeedKey = -527;  // 20f "Archive is encrypted, a key is required ..."
inline constexpr ErrorCode kErrBadKey = -528;   // 210 "Encrytion key supplied is invalid ..."
// The self-extractor's destination names an environment variable that is not set (or cannot be
// expanded for another reason, given with the error).
inline constexpr ErrorCode kErrDestination = -520;  // 208 "Unable to expand the destination ..."
// The self-extractor's script runs a program that cannot be started (the reason is given with the
// error), and the temporary folder it asked to be extracted into cannot be made.
inline constexpr ErrorCode kErrRun = -521;          // 209 "Unable to run '%0'."
inline constexpr ErrorCode kErrRunFolder = -522;    // 20a "Unable to create a temporary folder."
inline constexpr ErrorCode kErrOutOfMemory = -770;  // 302 "Out of memory."
inline constexpr ErrorCode kErrCrc = -771;          // 303 "CRC check failed."

// Coded data that cannot come from a valid encoder (a frequency target outside its table,
// a match from an empty position table, ...). Decoding stops at once; the user sees the same
// text a damaged file gives at the end of its CRC check.
inline constexpr ErrorCode kErrCorruptData = kErrCrc;

}  // namespace jq
