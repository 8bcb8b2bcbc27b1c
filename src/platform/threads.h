// Threads, locks and conditions, as the coders that work on several blocks at once need them.
#pragma once

#include <functional>
#include <memory>

namespace jq {

// How many processors the system gives this process (at least 1).
unsigned processorCount();

class Mutex {
  public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    void unlock();

  private:
    friend class Condition;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Holds a mutex for its own lifetime.
class Lock {
  public:
    explicit Lock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Lock() { mutex_.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    Mutex& mutex_;
};

class Condition {
  public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    // Called with mutex held: releases it while waiting, holds it again on return. Returns
    // on a notification, after milliseconds (when not negative), or spuriously.
    void wait(Mutex& mutex, int milliseconds = -1);
    void notifyAll();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class Thread {
  public:
    Thread();
    ~Thread();  // joins
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    // Runs run on a new thread; false when the system gives none.
    bool start(std::function<void()> run);
    void join();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace jq
