// The player loop's private frame buffer, and which frames the loop can present.
//
// The buffer belongs to one run of the worker's body and is used only on the worker thread.
// It holds a bottom-up frame's rows in top-first order (when the source's rows are reversed)
// and follows the frames' size: a new size frees the storage and allocates it again once.
#ifndef PLAYER_PLAYER_FRAME_BUFFER_H
#define PLAYER_PLAYER_FRAME_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include <lumivex/capture_stream.h>

#include "view/drawable_frame.h"

// Bytes of room behind the pixels of the private buffer.
constexpr size_t kPlayerBufferSlack = 1024;

// Whether the loop can present a packed 32-bit frame: IsDrawableBgraFrame of its header and
// pixels (the views and the row reversal read width x height x 4 bytes from pBits).
bool IsPresentableFrame(const FrameRecord& frame);

// Fault injection: asked before an allocation with its byte count; false makes the allocation
// fail. Null allows every allocation.
typedef bool (*PFN_PlayerAllocGate)(size_t nBytes);

class PlayerFrameBuffer {
 public:
  // A buffer of the stream's size, without storage.
  PlayerFrameBuffer(int32_t nWidth, int32_t nHeight, PFN_PlayerAllocGate pfnGate);
  ~PlayerFrameBuffer();
  PlayerFrameBuffer(const PlayerFrameBuffer&) = delete;
  PlayerFrameBuffer& operator=(const PlayerFrameBuffer&) = delete;

  // A frame of another size: frees the storage, takes the size and allocates width x height x
  // 4 + kPlayerBufferSlack bytes. The same size changes nothing. Sizes must be presentable.
  // False when the allocation failed (the buffer then has no storage).
  bool FollowSize(int32_t nWidth, int32_t nHeight);
  // Allocates the storage when there is none. False when the allocation failed.
  bool EnsureStorage();
  // Copies the rows of a bottom-up frame into the storage, last row first: row i of the
  // storage is the picture's row height - 1 - i, at pBits + (height - 1 - i) x row. Only the
  // picture's own width x height x 4 bytes are read, whatever the header's biSizeImage says
  // lies behind them. The storage must exist.
  void CopyRowsReversed(const uint8_t* pBits);

  int32_t Width() const { return m_nWidth; }
  int32_t Height() const { return m_nHeight; }
  // width x height x 4 for the current size.
  size_t ByteSize() const { return m_nByteSize; }
  uint8_t* Storage() const { return m_pStorage; }
  // Bytes of the storage as allocated (byte size + slack), 0 without storage.
  size_t AllocatedBytes() const { return m_pStorage ? m_nByteSize + kPlayerBufferSlack : 0; }

 private:
  bool Allocate();
  void Free();

  int32_t m_nWidth;
  int32_t m_nHeight;
  size_t m_nByteSize;
  uint8_t* m_pStorage = nullptr;  // owned, new[]
  PFN_PlayerAllocGate m_pfnGate;
};

#endif  // PLAYER_PLAYER_FRAME_BUFFER_H
