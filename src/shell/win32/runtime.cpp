// Small stand-ins for the parts of the C++ runtime that raise exceptions. The Windows program is
// built without exceptions; the library's out-of-line "throw" helpers end the run here instead,
// which also keeps the exception, message-formatting and name-demangling code out of the stub.
#include <bits/functexcept.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/interrupt.h"

namespace jq {
// Running out of memory anywhere ends the run with the "Out of memory." error (jqsfx_win32.cpp).
[[noreturn]] void outOfMemory();
}  // namespace jq

namespace std {

void __throw_bad_alloc() {
    jq::outOfMemory();
}
void __throw_bad_array_new_length() {
    jq::outOfMemory();
}
void __throw_bad_exception() {
    std::abort();
}
void __throw_bad_cast() {
    std::abort();
}
void __throw_bad_typeid() {
    std::abort();
}
void __throw_logic_error(const char*) {
    std::abort();
}
void __throw_domain_error(const char*) {
    std::abort();
}
void __throw_invalid_argument(const char*) {
    std::abort();
}
void __throw_length_error(const char*) {
    jq::outOfMemory();
}
void __throw_out_of_range(const char*) {
    std::abort();
}
void __throw_out_of_range_fmt(const char*, ...) {
    std::abort();
}
void __throw_runtime_error(const char*) {
    std::abort();
}
void __throw_range_error(const char*) {
    std::abort();
}
void __throw_overflow_error(const char*) {
    std::abort();
}
void __throw_underflow_error(const char*) {
    std::abort();
}
void __throw_ios_failure(const char*) {
    std::abort();
}
void __throw_ios_failure(const char*, int) {
    std::abort();
}
void __throw_system_error(int) {
    std::abort();
}
void __throw_future_error(int) {
    std::abort();
}
void __throw_bad_function_call() {
    std::abort();
}

// The library's checks of its own preconditions (bounds of string positions and the like).
void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept {
    std::abort();
}

}  // namespace std

// Allocation: memory or the out-of-memory error, never an exception.
void* operator new(std::size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    jq::outOfMemory();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

// Over-aligned types (the literal model's contexts): the block malloc gives, with room to move the
// start up to the alignment and the block's own address kept just in front of it. The library's
// versions of these would bring its exception support along.
namespace {
void* allocateAligned(std::size_t n, std::align_val_t align) noexcept {
    const std::size_t a = static_cast<std::size_t>(align) < sizeof(void*)
                              ? sizeof(void*)
                              : static_cast<std::size_t>(align);
    if (n > SIZE_MAX - a - sizeof(void*)) return nullptr;
    void* block = std::malloc(n + a + sizeof(void*));
    if (!block) return nullptr;
    const std::uintptr_t start =
        (reinterpret_cast<std::uintptr_t>(block) + sizeof(void*) + a - 1) & ~(a - 1);
    reinterpret_cast<void**>(start)[-1] = block;
    return reinterpret_cast<void*>(start);
}
}  // namespace

void* operator new(std::size_t n, std::align_val_t align) {
    if (void* p = allocateAligned(n, align)) return p;
    jq::outOfMemory();
}
void* operator new(std::size_t n, std::align_val_t align, const std::nothrow_t&) noexcept {
    return allocateAligned(n, align);
}
void* operator new[](std::size_t n, std::align_val_t align, const std::nothrow_t&) noexcept {
    return allocateAligned(n, align);
}
void* operator new[](std::size_t n, std::align_val_t align) {
    return operator new(n, align);
}
void operator delete(void* p, std::align_val_t) noexcept {
    if (p) std::free(static_cast<void**>(p)[-1]);
}
void operator delete[](void* p, std::align_val_t align) noexcept {
    operator delete(p, align);
}
void operator delete(void* p, std::size_t, std::align_val_t align) noexcept {
    operator delete(p, align);
}
void operator delete[](void* p, std::size_t, std::align_val_t align) noexcept {
    operator delete(p, align);
}

namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx

// jqsfx.exe is a GUI program with no console to interrupt it and installs no handlers, so the
// extraction's notes about the file it is writing go nowhere: these stand in for the handlers'
// bookkeeping in jq_platform (platform/interrupt.cpp), which jqarc.exe uses.
namespace jq {
void setPartialFile(const std::string&, const std::string&) {}
void clearPartialFile() {}
}  // namespace jq
