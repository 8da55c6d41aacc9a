// Checks shared by the view tests: rectangles, and the failures that every window call gives on
// a window that can't be used.
#ifndef TESTS_VIEW_WINDOW_CHECKS_H
#define TESTS_VIEW_WINDOW_CHECKS_H

#include <gtest/gtest.h>

#include "platform/win32.h"

inline void ExpectRect(const RECT& r, LONG left, LONG top, LONG right, LONG bottom) {
  EXPECT_EQ(r.left, left);
  EXPECT_EQ(r.top, top);
  EXPECT_EQ(r.right, right);
  EXPECT_EQ(r.bottom, bottom);
}
inline void ExpectRect(const RECT& r, const RECT& want) {
  ExpectRect(r, want.left, want.top, want.right, want.bottom);
}

inline void ExpectWindowCallsFail(HWND h) {
  RECT r{1, 2, 3, 4};
  EXPECT_FALSE(GetClientRect(h, &r));
  EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0);
  EXPECT_FALSE(GetWindowRect(h, &r));
  POINT p{1, 1};
  EXPECT_FALSE(ClientToScreen(h, &p));
  EXPECT_FALSE(InvalidateRect(h, nullptr, TRUE));
  EXPECT_EQ(GetDC(h), nullptr);
}

#endif  // TESTS_VIEW_WINDOW_CHECKS_H
