// The end-of-test check of every test program: when a test ends, every object of the module
// that the test made is gone (each kind's live count back to 0) and the module lock count is 0.
// Objects destroyed on another thread shortly after the test's last Release are waited for, up
// to two seconds. A count left over fails the test that ended, naming the kinds.
//
// Header only and standard C++ with GoogleTest, so that the black-box tests use it too; the
// reader says where the counts come from (the test program's own static libraries, or the
// module built for tests).
#ifndef TESTS_FAKES_LIVE_OBJECT_LISTENER_H
#define TESTS_FAKES_LIVE_OBJECT_LISTENER_H

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/wait_until.h"

// (name, count) pairs.
using LiveCounts = std::vector<std::pair<std::string, long>>;
// Fills the counts; false when there is nothing to check (the module is not loaded).
using LiveCountReader = std::function<bool(LiveCounts*)>;

class LiveObjectListener : public ::testing::EmptyTestEventListener {
 public:
  explicit LiveObjectListener(LiveCountReader reader) : m_reader(std::move(reader)) {}

  void OnTestEnd(const ::testing::TestInfo&) override {
    LiveCounts counts;
    const auto allZero = [&] {
      counts.clear();
      if (!m_reader(&counts)) return true;
      for (const auto& c : counts)
        if (c.second != 0) return false;
      return true;
    };
    if (WaitUntil(allZero, 2000)) return;
    std::ostringstream left;
    for (const auto& c : counts)
      if (c.second != 0) left << " " << c.first << " " << c.second << ";";
    ADD_FAILURE() << "objects of the module still alive (or locks held) after the test:"
                  << left.str();
  }

  // Appends the check to the program's listeners. Called before the tests run (from main or a
  // static initialiser); the listener list owns the listener. Its OnTestEnd runs before the
  // result printer's, so a failure it adds shows in the test's own result.
  static bool Install(LiveCountReader reader) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LiveObjectListener(std::move(reader)));
    return true;
  }

 private:
  LiveCountReader m_reader;
};

#endif  // TESTS_FAKES_LIVE_OBJECT_LISTENER_H
