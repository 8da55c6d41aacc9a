// COM initialisation is counted per thread: the first CoInitialize of a thread answers S_OK,
// nested ones S_FALSE, and each CoUninitialize undoes one.
#include <thread>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

TEST(ComThreadTest, CountsPerThread) {
  const int mainCount = CoInitializeCountForThisThread();
  std::thread t([] {
    EXPECT_EQ(CoInitializeCountForThisThread(), 0);  // a new thread starts uninitialised
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeCountForThisThread(), 2);
    // Another thread's initialisation is its own.
    std::thread inner([] {
      EXPECT_EQ(CoInitializeCountForThisThread(), 0);
      EXPECT_EQ(CoInitialize(nullptr), S_OK);
      CoUninitialize();
      EXPECT_EQ(CoInitializeCountForThisThread(), 0);
    });
    inner.join();
    EXPECT_EQ(CoInitializeCountForThisThread(), 2);
    CoUninitialize();
    EXPECT_EQ(CoInitializeCountForThisThread(), 1);
    CoUninitialize();
    EXPECT_EQ(CoInitializeCountForThisThread(), 0);
    CoUninitialize();  // one too many: stays at 0
    EXPECT_EQ(CoInitializeCountForThisThread(), 0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);  // the first again
    CoUninitialize();
  });
  t.join();
  EXPECT_EQ(CoInitializeCountForThisThread(), mainCount);
}

}  // namespace
