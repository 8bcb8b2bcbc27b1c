// The Windows side of the threads: slim reader/writer locks, condition variables and
// CreateThread (the C++ library of the cross build has no threads of its own).
#ifdef _WIN32

#include <windows.h>

#include "platform/threads.h"

namespace jq {

unsigned processorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

struct Mutex::Impl {
    SRWLOCK lock = SRWLOCK_INIT;
};
Mutex::Mutex() : impl_(std::make_unique<Impl>()) {}
Mutex::~Mutex() = default;
void Mutex::lock() {
    AcquireSRWLockExclusive(&impl_->lock);
}
void Mutex::unlock() {
    ReleaseSRWLockExclusive(&impl_->lock);
}

struct Condition::Impl {
    CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};
Condition::Condition() : impl_(std::make_unique<Impl>()) {}
Condition::~Condition() = default;
void Condition::wait(Mutex& mutex, int milliseconds) {
    // The caller must hold mutex: the call gives it up while asleep and has it again on return. A
    // timeout and a wake-up look the same from here, and wake-ups can come without a notify, so
    // the caller has to test its condition again.
    SleepConditionVariableSRW(&impl_->condition, &mutex.impl_->lock,
                              milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds), 0);
}
void Condition::notifyAll() {
    WakeAllConditionVariable(&impl_->condition);
}

struct Thread::Impl {
    HANDLE handle = nullptr;
    std::function<void()> run;
};
namespace {
DWORD WINAPI threadStart(void* impl) {
    static_cast<std::function<void()>*>(impl)->operator()();
    return 0;
}
}  // namespace
Thread::Thread() : impl_(std::make_unique<Impl>()) {}
Thread::~Thread() {
    join();
}
bool Thread::start(std::function<void()> run) {
    // An earlier thread may still be using run, so it must end before run is replaced; its handle
    // would be lost too.
    join();
    impl_->run = std::move(run);
    impl_->handle = CreateThread(nullptr, 0, threadStart, &impl_->run, 0, nullptr);
    return impl_->handle != nullptr;
}
void Thread::join() {
    // A null handle means never started, failed to start or already joined, so the destructor may
    // call this after an earlier join.
    if (!impl_->handle) return;
    WaitForSingleObject(impl_->handle, INFINITE);
    CloseHandle(impl_->handle);
    impl_->handle = nullptr;
}

}  // namespace jq

#endif
