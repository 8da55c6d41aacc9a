/*
 * Allocates and frees the header and pixel rows of an in-memory bitmap, whose pixels are either
 * its own or lent by a caller. Both set-up methods first ask Begin whether the present storage can
 * stay, then let Rebuild drop it and size the new one. Header and bits are stored only once both
 * are in hand, so a set-up that fails after Rebuild leaves an empty image, while a size that Begin
 * refuses leaves the old image in place.
 */
#include "view/dib_image.h"

#include <stdlib.h>

#include "qx_log/qx_log.h"

DibImage::~DibImage() { Release(); }

void DibImage::Release() {
  if (m_nBitsOwnership == kBitsOwnedByImage) free(m_pBits);
  m_pBits = nullptr;
  // Back to the default, so a second Release only passes null to free.
  m_nBitsOwnership = kBitsOwnedByImage;
  free(m_pHeader);
  m_pHeader = nullptr;
  if (m_hBitmap) {
    DeleteObject(m_hBitmap);
    m_hBitmap = nullptr;
  }
  m_nStride = 0;
}

DibImage::Step DibImage::Begin(int32_t cx, int32_t cy, int32_t nbitcount) {
  if (!(cx >= 1 && cy >= 1 && nbitcount >= 1))
    QX_Log(L"IMAGE cx = %d ,cy =%d ,nbitcount =%d \n", cx, cy, nbitcount);
  // Zero sizes make an empty image; negative ones and bit counts outside 0..32 have no
  // storage that could describe them.
  if (cx < 0 || cy < 0 || nbitcount < 0 || nbitcount > 32) return Step::kRefuse;
  if (Width() == cx && Height() == cy && BitCount() == nbitcount) return Step::kKeep;
  return Step::kBuild;
}

BITMAPINFOHEADER* DibImage::Rebuild(int32_t cx, int32_t cy, int32_t nbitcount,
                                    size_t* bitsBytes) {
  Release();
  // Rounds each row up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, so 12 bytes.
  const int64_t stride = (int64_t{cx} * nbitcount + 31) / 32 * 4;
  const int64_t imageSize = stride * cy;
  // biSizeImage is 32-bit, and the allocation adds 4 bytes.
  if (imageSize > int64_t{UINT32_MAX} - 4) return nullptr;
  // The colour table has 2^nbitcount entries of 4 bytes: 1024 bytes at 8 bits, none above 8.
  const size_t headerSize =
      sizeof(BITMAPINFOHEADER) + (nbitcount <= 8 ? sizeof(RGBQUAD) << nbitcount : 0);
  auto* header = static_cast<BITMAPINFOHEADER*>(calloc(1, headerSize));
  if (!header) return nullptr;
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = cx;
  header->biHeight = cy;
  header->biPlanes = 1;
  header->biBitCount = static_cast<WORD>(nbitcount);
  header->biCompression = BI_RGB;
  header->biSizeImage = static_cast<DWORD>(imageSize);
  m_nStride = static_cast<int32_t>(stride);
  *bitsBytes = static_cast<size_t>(imageSize) + 4;
  return header;
}

int32_t DibImage::Create(int32_t cx, int32_t cy, int32_t nbitcount) {
  const Step step = Begin(cx, cy, nbitcount);
  if (step != Step::kBuild) return step == Step::kKeep ? 1 : 0;
  size_t bytes = 0;
  BITMAPINFOHEADER* header = Rebuild(cx, cy, nbitcount, &bytes);
  BYTE* bits = header ? static_cast<BYTE*>(malloc(bytes)) : nullptr;
  if (!bits) {
    // The old storage is already gone here; header may be null, which free accepts, and the stride
    // that Rebuild set must not outlive it.
    free(header);
    m_nStride = 0;
    QX_Log(L"IMAGE calloc failed \n");
    return 0;
  }
  m_pHeader = header;
  m_pBits = bits;
  m_nBitsOwnership = kBitsOwnedByImage;
  QX_Log(L"IMAGE calloc success \n");
  return 1;
}

int32_t DibImage::CreateWithBits(int32_t cx, int32_t cy, void* bits, int32_t nbitcount) {
  const Step step = Begin(cx, cy, nbitcount);
  if (step != Step::kBuild) return step == Step::kKeep ? 1 : 0;
  size_t bytes = 0;
  BITMAPINFOHEADER* header = Rebuild(cx, cy, nbitcount, &bytes);
  if (!header) return 0;
  BYTE* own = bits ? static_cast<BYTE*>(bits) : static_cast<BYTE*>(malloc(bytes));
  if (!own) {
    free(header);
    m_nStride = 0;
    return 0;
  }
  m_pHeader = header;
  m_pBits = own;
  m_nBitsOwnership = bits ? kBitsOwnedByCaller : kBitsOwnedByImage;
  return 1;
}
