// TurboJpegDecoder: the MJPEG decoder's libjpeg-turbo decompressor (the TurboJPEG API). One
// TurboJPEG handle for the life of the object, and one block for the planes of 4:2:0 and 4:2:2
// pictures that only grows: decoding a stream of pictures of one size allocates nothing.
//
// Every picture is decoded from its own bytes alone: the handle keeps the Huffman tables of an
// earlier picture, so a picture that defines none must be given the standard ones in its bytes
// before it comes here (see jpeg_header.h).
//
// A picture whose data is damaged (cut short, a flipped bit, noise in the scan) decodes with a
// warning: libjpeg-turbo conceals what it cannot read (the rest of a cut picture stays grey) and
// the whole picture is written, so a warning counts as decoded. Only a fatal error (a picture
// it cannot take at all, or one it gave up on part way) is a failure.
//
// Not thread-safe: its owner calls it under the owner's lock.
#ifndef DECODE_TURBO_JPEG_DECODER_H
#define DECODE_TURBO_JPEG_DECODER_H

#include <stddef.h>
#include <stdint.h>

#include <memory>

class TurboJpegDecoder {
 public:
  // What TurboJPEG reads of a picture's header.
  struct Header {
    int nWidth = 0;
    int nHeight = 0;
    // True for the YCbCr 4:2:0 and 4:2:2 pictures that DecodeToPlanes takes; everything else
    // (RGB-coded, greyscale, CMYK, other samplings) is decoded by DecodeToBgra.
    bool bPlanar = false;
    bool bVerticalSubsampling = false;  // 4:2:0 (chroma planes of half the rows)
  };
  // The luma and the two chroma planes (Cb, Cr) of the last DecodeToPlanes, full-range BT.601
  // samples; valid until the next call. Chroma planes are (width + 1) / 2 samples wide.
  struct Planes {
    const uint8_t* pData[3] = {};
    int nStride[3] = {};
  };

  TurboJpegDecoder();
  ~TurboJpegDecoder();
  TurboJpegDecoder(const TurboJpegDecoder&) = delete;
  TurboJpegDecoder& operator=(const TurboJpegDecoder&) = delete;

  // Makes the handle (once); false when it cannot be had.
  bool Open();
  bool IsOpen() const { return m_pHandle != nullptr; }

  // Reads the header of the picture in data[0, size); false when TurboJPEG cannot tell its
  // size, colour space and sampling (DecodeToBgra may still take it).
  bool ReadHeader(const uint8_t* data, size_t size, Header* pHeader);
  // Decodes a picture that ReadHeader found planar into the planes block; false on a fatal
  // error or when the block cannot be had.
  bool DecodeToPlanes(const uint8_t* data, size_t size, const Header& header, Planes* pPlanes);
  // Decodes the picture (width x height, as its frame header says) straight to BGRA rows of
  // nStride bytes at pDst, alpha 255; false on a fatal error.
  bool DecodeToBgra(const uint8_t* data, size_t size, int nWidth, int nHeight, uint8_t* pDst,
                    int nStride);

  // The planes block and its size in bytes (for tests: it is re-made only to grow).
  const uint8_t* PlaneBlock() const { return m_pPlanes.get(); }
  size_t PlaneBlockBytes() const { return m_nPlaneBytes; }

 private:
  // True when the last call's result (0 or -1) left a whole picture: success, or a warning.
  bool Decoded(int rc) const;

  struct HandleDeleter {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, HandleDeleter> m_pHandle;  // the TurboJPEG decompressor
  std::unique_ptr<uint8_t[]> m_pPlanes;            // luma, Cb, Cr of the last planar picture
  size_t m_nPlaneBytes = 0;                        // capacity of m_pPlanes
};

#endif  // DECODE_TURBO_JPEG_DECODER_H
