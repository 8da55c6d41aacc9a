// White-box access to a colour converter for its tests: the paths called directly, the
// converter's frames and counters read, and a small owner that builds a converter on a
// FakeSource and releases it at the end of the test.
#ifndef TESTS_CONVERT_CONVERTER_PROBE_H
#define TESTS_CONVERT_CONVERTER_PROBE_H

#include <new>

#include <gtest/gtest.h>

#include "convert/color_converter.h"
#include "fakes/fake_source.h"

class ConverterProbe : public CColorConverterSourceEx {
 public:
  using CColorConverterSourceEx::ConvertDispatch;
  using CColorConverterSourceEx::ConvertFrameCopy;
  using CColorConverterSourceEx::ConvertFrameNormal;

  // Reads of state that only the converting thread writes, for tests that convert on the
  // test thread (or have stopped the worker).
  FrameRecord* OutFrame() const { return m_pOutFrame; }
  FrameRecord* WorkFrame() const { return m_pWorkFrame; }
  int64_t FrameIn() const { return m_nFrameIn.load(); }
  int64_t FrameOut() const { return m_nFrameOut.load(); }
  uint64_t IntervalNS() const { return m_nIntervalNS.load(); }
  double PacedRate() const { return m_dFrameRate.load(); }
  uint32_t CropFlag() const { return m_bCrop; }
  uint32_t SrcFlip() const { return m_bSrcFlip; }
  bool Paced() const { return m_bPaced.load() != 0; }
  bool UsesThread() const { return m_bUseThread.load() != 0; }
  bool WorkerAlive() const { return IsThreadAlive(); }
  int32_t ScalerWidth() const { return m_nSrcWidth; }
  int32_t ScalerHeight() const { return m_nSrcHeight; }
  const void* Scaler() const { return m_pSwsCtx; }
  // Switches to converting on the caller's thread without the paced mode's sleeps, so that a
  // test can drive the paths itself (Start then starts no worker).
  void UseCallerThread() { m_bUseThread = 0; }
};

// A converter on a FakeSource, set up the way the system's creators do (one reference held by
// this owner), released when the owner goes away.
class ConverterOwner {
 public:
  ConverterOwner(FakeSource* source, uint32_t outFourCC, int outWidth, int outHeight) {
    m_p = new (std::nothrow) ConverterProbe();
    m_p->AddRef();
    EXPECT_EQ(S_OK, m_p->SetSrcStream(source));
    m_p->SetOutFourCC(outFourCC);
    m_p->SetOutSize(outWidth, outHeight);
  }
  ~ConverterOwner() { Release(); }
  ConverterOwner(const ConverterOwner&) = delete;
  ConverterOwner& operator=(const ConverterOwner&) = delete;

  ConverterProbe* operator->() const { return m_p; }
  ConverterProbe* get() const { return m_p; }
  // Drops the reference now (destroys the converter); returns what Release returned.
  ULONG Release() {
    if (!m_p) return 0;
    ULONG n = m_p->Release();
    m_p = nullptr;
    return n;
  }

 private:
  ConverterProbe* m_p = nullptr;
};

#endif  // TESTS_CONVERT_CONVERTER_PROBE_H
