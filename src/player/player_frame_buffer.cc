/*
 * Keeps one heap block for the current picture size. The constructor only records the size;
 * EnsureStorage or a size change in FollowSize allocates, and one must have succeeded before
 * CopyRowsReversed.
 */
#include "player/player_frame_buffer.h"

#include <string.h>

#include <new>

namespace {

constexpr size_t kBytesPerPixel = 4;

size_t PictureBytes(int32_t w, int32_t h) { return (size_t)w * (size_t)h * kBytesPerPixel; }

}  // namespace

bool IsPresentableFrame(const FrameRecord& f) {
  return IsDrawableBgraFrame(&f.bmiHeader, f.pBits);
}

PlayerFrameBuffer::PlayerFrameBuffer(int32_t nWidth, int32_t nHeight, PFN_PlayerAllocGate pfnGate)
    : m_nWidth(nWidth), m_nHeight(nHeight), m_pfnGate(pfnGate) {
  // The stream's description may hold any size; only a presentable one gives a byte size.
  const bool usable =
      nWidth > 0 && nHeight > 0 && nWidth <= kMaxDrawableSide && nHeight <= kMaxDrawableSide;
  m_nByteSize = usable ? PictureBytes(nWidth, nHeight) : 0;
}

PlayerFrameBuffer::~PlayerFrameBuffer() { Free(); }

bool PlayerFrameBuffer::FollowSize(int32_t nWidth, int32_t nHeight) {
  // True does not promise storage: after a failed allocation the new size is already recorded, so
  // a second call returns here and EnsureStorage has to retry.
  if (nWidth == m_nWidth && nHeight == m_nHeight) return true;
  Free();
  m_nWidth = nWidth;
  m_nHeight = nHeight;
  m_nByteSize = PictureBytes(nWidth, nHeight);
  return Allocate();
}

bool PlayerFrameBuffer::EnsureStorage() { return m_pStorage || Allocate(); }

void PlayerFrameBuffer::CopyRowsReversed(const uint8_t* pBits) {
  const size_t row = (size_t)m_nWidth * kBytesPerPixel;
  // With width 2 and height 3 a row is 8 bytes, and storage row 0 comes from source offset 16.
  for (int32_t i = 0; i < m_nHeight; ++i)
    memcpy(m_pStorage + (size_t)i * row, pBits + (size_t)(m_nHeight - 1 - i) * row, row);
}

bool PlayerFrameBuffer::Allocate() {
  const size_t bytes = m_nByteSize + kPlayerBufferSlack;
  if (m_pfnGate && !m_pfnGate(bytes)) return false;
  m_pStorage = new (std::nothrow) uint8_t[bytes];
  return m_pStorage != nullptr;
}

void PlayerFrameBuffer::Free() {
  delete[] m_pStorage;
  // Null lets EnsureStorage allocate again and makes a second Free harmless.
  m_pStorage = nullptr;
}
