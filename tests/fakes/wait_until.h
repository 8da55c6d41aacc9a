// WaitUntil: the bounded wait of every threaded test. Header only and standard C++ alone, so
// that the black-box tests (compiled against the public headers only) use it too.
#ifndef TESTS_FAKES_WAIT_UNTIL_H
#define TESTS_FAKES_WAIT_UNTIL_H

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

#endif  // TESTS_FAKES_WAIT_UNTIL_H
