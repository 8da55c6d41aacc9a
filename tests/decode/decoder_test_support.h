// Helpers shared by the decoder's test files: MJPEG sources, test pictures, the independent
// reference decoder and a white-box view of the decoder.
#ifndef TESTS_DECODE_DECODER_TEST_SUPPORT_H
#define TESTS_DECODE_DECODER_TEST_SUPPORT_H

#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

extern "C" {
#include <libavutil/log.h>
}

#include "decode/capture_decoder.h"
#include "frame/single_lock.h"
#include "fakes/fake_source.h"
#include "fakes/mjpeg_test_encoder.h"

namespace decoder_test {

// libavcodec reports each refused picture on standard error, and these tests refuse many on
// purpose.
inline void QuietCodecLog() { av_log_set_level(AV_LOG_QUIET); }

// A source that describes MJPG frames of the given size.
inline FakeSourceConfig MjpegConfig(int32_t width, int32_t height, double fps = 30.0) {
  FakeSourceConfig c = FakeSourceConfig::Of(FOURCC_MJPG, width, height);
  c.dFrameRate = fps;
  return c;
}

// The colour pattern of that size and its JPEG picture (high quality, standard tables).
struct TestPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pattern;  // BGRA, top row first
  std::vector<uint8_t> jpeg;
};

inline TestPicture MakePicture(int width, int height, JpegChroma chroma = JpegChroma::k422,
                               int qscale = 2, bool bStandardTables = true) {
  TestPicture p;
  p.width = width;
  p.height = height;
  p.pattern = MakeColourPattern(width, height);
  p.jpeg = EncodeTestJpeg(p.pattern.data(), width, height, width * 4, AV_PIX_FMT_BGRA, chroma,
                          qscale, bStandardTables);
  return p;
}

// libjpeg-turbo's decoding of the same bytes to BGRA, top row first; empty on failure.
inline std::vector<uint8_t> TurboDecodeBgra(const std::vector<uint8_t>& jpeg, int width,
                                            int height) {
  std::vector<uint8_t> out((size_t)width * height * 4, 0);
  tjhandle tj = tjInitDecompress();
  if (!tj) return {};
  int rc = tjDecompress2(tj, jpeg.data(), (unsigned long)jpeg.size(), out.data(), width,
                         width * 4, height, TJPF_BGRA, 0);
  tjDestroy(tj);
  if (rc != 0) return {};
  return out;
}

// The BGRA pixels of a decoder's output record, rows of 4 x width bytes.
inline std::vector<uint8_t> PixelsOf(const FrameRecord& f) {
  return std::vector<uint8_t>(f.pBits, f.pBits + f.bmiHeader.biSizeImage);
}

// A value that no LockFrame leaves behind: shows that the output pointer was written.
inline FrameRecord* Unset() { return reinterpret_cast<FrameRecord*>(static_cast<uintptr_t>(1)); }

// The decoder with its members readable by the tests, each read under the lock that guards
// it (the decoder lock is re-entrant, so a test that holds it through LockFrame may read too).
class DecoderProbe : public CCaptureDecoder {
 public:
  using CCaptureDecoder::CCaptureDecoder;
  AVCodecContext* CodecCtx() {
    CSingleLock lock(&m_csLock);
    return m_pCodecCtx;
  }
  AVFrame* Frame() {
    CSingleLock lock(&m_csLock);
    return m_pFrame;
  }
  SwsContext* SwsCtx() {
    CSingleLock lock(&m_csLock);
    return m_pSwsCtx;
  }
  uint8_t* InBuf() {
    CSingleLock lock(&m_csLock);
    return m_pInBuf;
  }
  int32_t InBufSize() {
    CSingleLock lock(&m_csLock);
    return m_nInBufSize;
  }
  FrameRecord* OutFrame() {
    CSingleLock lock(&m_csLock);
    return m_pOutFrame;
  }
  int64_t LastSequence() {
    CSingleLock lock(&m_csLock);
    return m_nLastSequence;
  }
  StreamInfo Info() {
    CSingleLock lock(&m_csInfo);
    return m_StreamInfo;
  }
  bool TurboJpegOpen() {
    CSingleLock lock(&m_csLock);
    return m_turbo.IsOpen();
  }
  const uint8_t* PlaneBlock() {
    CSingleLock lock(&m_csLock);
    return m_turbo.PlaneBlock();
  }
  size_t PlaneBlockBytes() {
    CSingleLock lock(&m_csLock);
    return m_turbo.PlaneBlockBytes();
  }
  // false: every picture is converted by libswscale, the reference for the libyuv path.
  void SetLibyuvConversion(bool bOn) {
    CSingleLock lock(&m_csLock);
    m_bLibyuvConversion = bOn;
  }
};

// Holds the one reference of a decoder that a test builds directly, and drops it at the end.
class ProbeRef {
 public:
  explicit ProbeRef(ICaptureStreamEx* pSrc) : m_p(new DecoderProbe(pSrc)) { m_p->AddRef(); }
  ~ProbeRef() { m_p->Release(); }
  ProbeRef(const ProbeRef&) = delete;
  ProbeRef& operator=(const ProbeRef&) = delete;
  DecoderProbe* operator->() const { return m_p; }
  DecoderProbe* get() const { return m_p; }

 private:
  DecoderProbe* m_p;
};

}  // namespace decoder_test

#endif  // TESTS_DECODE_DECODER_TEST_SUPPORT_H
