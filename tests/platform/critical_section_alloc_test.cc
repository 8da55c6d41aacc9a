// InitializeCriticalSection cannot fail: it allocates nothing (the lock lives inside the
// CRITICAL_SECTION), so no allocation failure can escape from the objects built on it. This
// program's operator new counts the allocations of the calling thread.
#include <stdlib.h>

#include <new>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {
thread_local int t_allocations = 0;
}

void* operator new(size_t n) {
  ++t_allocations;
  if (void* p = malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  ++t_allocations;
  return malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

TEST(CriticalSectionTest, InitializeAndDeleteAllocateNothing) {
  for (int i = 0; i < 3; ++i) {
    CRITICAL_SECTION cs;
    const int before = t_allocations;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);  // recursive
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    EXPECT_EQ(t_allocations, before);
  }
}

}  // namespace
