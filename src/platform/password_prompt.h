// Reading a password on the console without echoing it.
#pragma once

#include <cstddef>

namespace jq {

// Shows prompt on the terminal and reads one line with echo switched off, into buffer (at most
// capacity - 1 characters, zero-terminated; longer input is cut). Returns the length, or -1 when
// there is no terminal to ask (input not interactive) or reading fails. The caller wipes buffer.
int readPasswordNoEcho(const char* prompt, char* buffer, size_t capacity);

}  // namespace jq
