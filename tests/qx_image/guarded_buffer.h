// A byte buffer that ends right at an inaccessible page (and has another one somewhere before
// its start), so that a read or write past its end faults at once: libyuv and the vector
// kernels are not instrumented by AddressSanitizer.
#ifndef TESTS_QX_IMAGE_GUARDED_BUFFER_H
#define TESTS_QX_IMAGE_GUARDED_BUFFER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "../fixtures/guard_pages.h"

class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size, uint8_t fill = 0) : m_nSize(size) {
    const size_t page = lvxtest::PageSize();
    const size_t pages = (size + page - 1) / page;
    m_nMapSize = (pages + 2) * page;
    m_pMap = lvxtest::MapPages(m_nMapSize);
    if (!m_pMap) return;
    lvxtest::ProtectPages(m_pMap, page);
    lvxtest::ProtectPages(m_pMap + (pages + 1) * page, page);
    m_pData = m_pMap + (pages + 1) * page - size;  // ends at the upper guard page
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

#endif  // TESTS_QX_IMAGE_GUARDED_BUFFER_H
