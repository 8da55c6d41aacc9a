/*
 * Decompresses JPEG pictures through one TurboJPEG handle, either into Y, Cb and Cr planes or
 * straight into BGRA rows. Open has to succeed first, since the decoding calls return false
 * without a handle. ReadHeader's result selects the route and supplies the size and sampling from
 * which DecodeToPlanes lays out its block.
 */
#include "decode/turbo_jpeg_decoder.h"

#include <new>

#include <turbojpeg.h>

namespace {

// Accurate DCT as by default; progressive pictures limited to 500 scans, so that a small
// frame of many tiny scans cannot keep the consumer's thread busy for seconds.
constexpr int kDecodeFlags = TJFLAG_LIMITSCANS;
constexpr int kPlanes = 3;

}  // namespace

void TurboJpegDecoder::HandleDeleter::operator()(void* handle) const { tjDestroy(handle); }

TurboJpegDecoder::TurboJpegDecoder() = default;
TurboJpegDecoder::~TurboJpegDecoder() = default;

bool TurboJpegDecoder::Open() {
  if (!m_pHandle) m_pHandle.reset(tjInitDecompress());
  return m_pHandle != nullptr;
}

// Must directly follow the decompress call, because the error code belongs to the handle's latest
// failure: -1 with TJERR_WARNING gives true, -1 with TJERR_FATAL false.
bool TurboJpegDecoder::Decoded(int rc) const {
  return rc == 0 || tjGetErrorCode(m_pHandle.get()) == TJERR_WARNING;
}

bool TurboJpegDecoder::ReadHeader(const uint8_t* data, size_t size, Header* pHeader) {
  if (!m_pHandle) return false;
  int width = 0, height = 0, subsamp = -1, colorspace = -1;
  if (tjDecompressHeader3(m_pHandle.get(), data, (unsigned long)size, &width, &height, &subsamp,
                          &colorspace) != 0)
    return false;
  pHeader->nWidth = width;
  pHeader->nHeight = height;
  // The colour test keeps out four-component pictures, which can be subsampled too but don't fit
  // three planes.
  pHeader->bPlanar = colorspace == TJCS_YCbCr && (subsamp == TJSAMP_420 || subsamp == TJSAMP_422);
  pHeader->bVerticalSubsampling = subsamp == TJSAMP_420;
  return true;
}

bool TurboJpegDecoder::DecodeToPlanes(const uint8_t* data, size_t size, const Header& header,
                                      Planes* pPlanes) {
  if (!m_pHandle || !header.bPlanar) return false;
  const int subsamp = header.bVerticalSubsampling ? TJSAMP_420 : TJSAMP_422;
  size_t offsets[kPlanes] = {};
  size_t total = 0;
  for (int i = 0; i < kPlanes; ++i) {
    // Stride 0 means rows without padding. A 5 x 3 picture in 4:2:0 takes 24 + 6 + 6 bytes, at
    // offsets 0, 24 and 30.
    const unsigned long bytes =
        tjPlaneSizeYUV(i, header.nWidth, 0, header.nHeight, subsamp);
    if (bytes == (unsigned long)-1) return false;
    offsets[i] = total;
    total += bytes;
  }
  if (total > m_nPlaneBytes) {
    // Zeroing the capacity along with the block makes the next call allocate again if this
    // allocation fails.
    m_pPlanes.reset();
    m_nPlaneBytes = 0;
    m_pPlanes.reset(new (std::nothrow) uint8_t[total]);
    if (!m_pPlanes) return false;
    m_nPlaneBytes = total;
  }
  unsigned char* dst[kPlanes];
  int strides[kPlanes];
  for (int i = 0; i < kPlanes; ++i) {
    dst[i] = m_pPlanes.get() + offsets[i];
    // Has to equal the unpadded width assumed in the size calculation, or rows would run into the
    // next plane.
    strides[i] = tjPlaneWidth(i, header.nWidth, subsamp);
    pPlanes->pData[i] = dst[i];
    pPlanes->nStride[i] = strides[i];
  }
  return Decoded(tjDecompressToYUVPlanes(m_pHandle.get(), data, (unsigned long)size, dst,
                                         header.nWidth, strides, header.nHeight, kDecodeFlags));
}

bool TurboJpegDecoder::DecodeToBgra(const uint8_t* data, size_t size, int nWidth, int nHeight,
                                    uint8_t* pDst, int nStride) {
  if (!m_pHandle) return false;
  return Decoded(tjDecompress2(m_pHandle.get(), data, (unsigned long)size, pDst, nWidth, nStride,
                               nHeight, TJPF_BGRA, kDecodeFlags));
}
