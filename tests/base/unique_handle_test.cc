/*
 * Checks that an owner closes its handle exactly once: the traits' close appends to a shared list,
 * which the tests compare in order after moves, resets and scope ends.
 */
#include "base/unique_handle.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Handles are ints, -1 is none; every close is recorded.
std::vector<int> g_closed;

struct IntTraits {
  using Handle = int;
  static Handle Invalid() { return -1; }
  static void Close(Handle h) { g_closed.push_back(h); }
};
using Handle = base::UniqueHandle<IntTraits>;

class UniqueHandleTest : public ::testing::Test {
 protected:
  // The list outlives each test, so closes left from an earlier one would break the exact
  // comparisons.
  void SetUp() override { g_closed.clear(); }
};

TEST_F(UniqueHandleTest, EachHandleIsClosedOnceByItsLastOwner) {
  {
    Handle a(3);
    Handle b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), 3);
    Handle c(4);
    c = std::move(b);  // 4 is closed now, 3 moves on
    EXPECT_EQ(g_closed, std::vector<int>{4});
    Handle& alias = c;
    c = std::move(alias);  // moving into itself keeps the handle
    EXPECT_EQ(c.Get(), 3);
  }
  // The emptied a and b add nothing when destroyed; c adds 3.
  EXPECT_EQ(g_closed, (std::vector<int>{4, 3}));
}

TEST_F(UniqueHandleTest, ResetClosesTheOldHandleAndReleaseClosesNothing) {
  {
    Handle h(5);
    h.Reset(6);
    EXPECT_EQ(g_closed, std::vector<int>{5});
    // 6 goes back to the caller unclosed, so both later lists lack it.
    EXPECT_EQ(h.Release(), 6);
    EXPECT_FALSE(h);
    h.Reset(7);
    h.Reset();
    EXPECT_EQ(g_closed, (std::vector<int>{5, 7}));
  }
  EXPECT_EQ(g_closed, (std::vector<int>{5, 7}));
}

TEST_F(UniqueHandleTest, TheInvalidValueIsNeverClosed) {
  {
    Handle none;
    // Passing Invalid()'s value explicitly gives an empty holder too.
    Handle invalid(-1);
    EXPECT_FALSE(none);
    EXPECT_FALSE(invalid);
  }
  EXPECT_TRUE(g_closed.empty());
}

}  // namespace
