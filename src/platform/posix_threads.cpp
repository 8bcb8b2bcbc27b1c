// The POSIX side of the threads, through the C++ library.
#ifndef _WIN32

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/threads.h"

namespace jq {

unsigned processorCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when the number cannot be told; that counts as one processor.
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

struct Mutex::Impl {
    std::mutex mutex;
};
Mutex::Mutex() : impl_(std::make_unique<Impl>()) {}
Mutex::~Mutex() = default;
void Mutex::lock() {
    impl_->mutex.lock();
}
void Mutex::unlock() {
    impl_->mutex.unlock();
}

struct Condition::Impl {
    std::condition_variable condition;
};
Condition::Condition() : impl_(std::make_unique<Impl>()) {}
Condition::~Condition() = default;
void Condition::wait(Mutex& mutex, int milliseconds) {
    // The caller already holds the mutex, so adopt_lock takes it over without locking it again,
    // which would be undefined for a std::mutex.
    std::unique_lock<std::mutex> held(mutex.impl_->mutex, std::adopt_lock);
    if (milliseconds < 0)
        impl_->condition.wait(held);
    else
        impl_->condition.wait_for(held, std::chrono::milliseconds(milliseconds));
    // Gives up ownership without unlocking, so that the mutex is still held by the caller on
    // return.
    held.release();
}
void Condition::notifyAll() {
    impl_->condition.notify_all();
}

struct Thread::Impl {
    std::thread thread;
};
Thread::Thread() : impl_(std::make_unique<Impl>()) {}
Thread::~Thread() {
    // Destroying a std::thread that is still joinable would end the program.
    join();
}
bool Thread::start(std::function<void()> run) {
    // Assigning to a joinable std::thread would too, so an earlier run is waited for first.
    join();
    impl_->thread = std::thread(std::move(run));
    return true;
}
void Thread::join() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace jq

#endif
