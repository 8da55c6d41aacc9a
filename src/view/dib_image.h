// DibImage: a device-independent bitmap of its own, a BITMAPINFOHEADER (with a zero colour
// table for 8 bits per pixel and fewer) over bottom-up pixel rows padded to 32 bits.
//
// The three lines it logs ("IMAGE cx = ...", "IMAGE calloc success", "IMAGE calloc failed")
// go to the log sink as they stand, without level or tag. Not thread-safe; its owner
// serialises the calls.
#ifndef VIEW_DIB_IMAGE_H
#define VIEW_DIB_IMAGE_H

#include <stdint.h>

#include "platform/win32.h"

class DibImage {
 public:
  // Values of the bits ownership: the bits belong to the caller of CreateWithBits and are
  // never freed by the image, or the image allocated them and frees them.
  static constexpr int32_t kBitsOwnedByImage = 0;
  static constexpr int32_t kBitsOwnedByCaller = 16;

  DibImage() = default;
  DibImage(const DibImage&) = delete;
  DibImage& operator=(const DibImage&) = delete;

  // Sets the image up as cx x cy pixels of nbitcount bits over bits (which stay the caller's,
  // and must hold BitsSize bytes) or, with bits null, over bits that it allocates. Returns 1,
  // or 0 with no storage: negative sizes, a bit count below 0 or above 32, a picture whose byte
  // size does not fit in 32 bits, or memory that could not be had. Nothing changes (and 1 is
  // returned) when the image already has that size and bit count. Logs no lines other than the
  // size line for sizes below 1.
  virtual int32_t CreateWithBits(int32_t cx, int32_t cy, void* bits, int32_t nbitcount);
  // As CreateWithBits over bits that the image allocates (stride x cy + 4 bytes, not
  // initialised), logging the allocation's outcome.
  virtual int32_t Create(int32_t cx, int32_t cy, int32_t nbitcount);
  virtual ~DibImage();
  // Releases the storage (the bits unless they are the caller's, the header, the GDI bitmap):
  // the image is empty afterwards.
  void Release();

  // Bytes per row: ((cx x nbitcount + 31) / 32) x 4.
  int32_t Stride() const { return m_nStride; }
  // The rows, bottom row first; null while the image is empty.
  BYTE* Bits() const { return m_pBits; }
  BITMAPINFOHEADER* Header() const { return m_pHeader; }
  int32_t Width() const { return m_pHeader ? m_pHeader->biWidth : 0; }
  int32_t Height() const { return m_pHeader ? m_pHeader->biHeight : 0; }
  int32_t BitCount() const { return m_pHeader ? m_pHeader->biBitCount : 0; }
  int32_t BitsOwnership() const { return m_nBitsOwnership; }

 private:
  enum class Step { kKeep, kRefuse, kBuild };
  // The common first steps of both set-ups: the size line, the refusal of sizes that give no
  // valid storage, the comparison with the current header.
  Step Begin(int32_t cx, int32_t cy, int32_t nbitcount);
  // Releases the storage and makes a filled header for cx x cy x nbitcount; null when the size
  // does not fit or the header could not be allocated. *bitsBytes: the bytes to allocate.
  BITMAPINFOHEADER* Rebuild(int32_t cx, int32_t cy, int32_t nbitcount, size_t* bitsBytes);

  int32_t m_nStride = 0;
  BYTE* m_pBits = nullptr;
  BITMAPINFOHEADER* m_pHeader = nullptr;  // owned; calloc'd with its colour table
  HBITMAP m_hBitmap = nullptr;            // deleted on release; the system never makes one
  int32_t m_nBitsOwnership = kBitsOwnedByImage;
};

#endif  // VIEW_DIB_IMAGE_H
