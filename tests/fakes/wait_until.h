// WaitUntil: the bounded wait of every threaded test, and RunBounded: a call that must return
// in bounded time. Header only and standard C++ alone, so that the black-box tests (compiled
// against the public headers only) use them too.
#ifndef TESTS_FAKES_WAIT_UNTIL_H
#define TESTS_FAKES_WAIT_UNTIL_H

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// Polls pred every millisecond until it holds or timeoutMs passes; returns its last value.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs fn on its own thread and waits at most timeoutMs for it; a call that does not return in
// that time is a deadlock, reported before the program ends (a deadlocked thread cannot be
// joined).
inline void RunBounded(const char* what, int timeoutMs, const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    fn();
    done = true;
  });
  if (!WaitUntil([&] { return done.load(); }, timeoutMs)) {
    fprintf(stderr, "deadlock: %s did not return within %d ms\n", what, timeoutMs);
    fflush(stderr);
    abort();
  }
  t.join();
}

#endif  // TESTS_FAKES_WAIT_UNTIL_H
