// A byte buffer between two inaccessible pages that ends right at the upper one (or, with
// kAtStart, starts right after the lower one), so that a read or write past that end faults at
// once: libyuv, libswscale and the vector kernels are not instrumented by AddressSanitizer.
#ifndef TESTS_FAKES_GUARDED_BUFFER_H
#define TESTS_FAKES_GUARDED_BUFFER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "fixtures/guard_pages.h"

class GuardedBuffer {
 public:
  enum Placement { kAtEnd, kAtStart };
  explicit GuardedBuffer(size_t size, uint8_t fill = 0, Placement at = kAtEnd) : m_nSize(size) {
    const size_t page = lvxtest::PageSize();
    const size_t pages = (size + page - 1) / page;
    m_nMapSize = (pages + 2) * page;
    m_pMap = lvxtest::MapPages(m_nMapSize);
    if (!m_pMap) return;
    lvxtest::ProtectPages(m_pMap, page);
    lvxtest::ProtectPages(m_pMap + (pages + 1) * page, page);
    m_pData = at == kAtEnd ? m_pMap + (pages + 1) * page - size  // ends at the upper guard page
                           : m_pMap + page;                     // starts after the lower one
    memset(m_pData, fill, size);
  }
  ~GuardedBuffer() {
    if (m_pMap) lvxtest::UnmapPages(m_pMap, m_nMapSize);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return m_pData; }
  const uint8_t* data() const { return m_pData; }
  size_t size() const { return m_nSize; }
  uint8_t& operator[](size_t i) { return m_pData[i]; }
  uint8_t operator[](size_t i) const { return m_pData[i]; }

 private:
  size_t m_nSize;
  size_t m_nMapSize = 0;
  uint8_t* m_pMap = nullptr;
  uint8_t* m_pData = nullptr;
};

#endif  // TESTS_FAKES_GUARDED_BUFFER_H
