// White-box access to a colour converter for its tests and benchmarks: conversions run on the
// caller's thread (no worker, no paced sleeps), the paths called directly, the current path's
// records and the converter's counters read; and a small owner that builds a converter on a
// FakeSource and releases it at the end of the test.
//
// Header only: a program that includes it links the converter's library.
#ifndef TESTS_FAKES_CONVERTER_PROBE_H
#define TESTS_FAKES_CONVERTER_PROBE_H

#include <new>

#include <gtest/gtest.h>

#include "convert/color_converter.h"
#include "convert/planar_path.h"
#include "convert/scaling_path.h"
#include "fakes/fake_source.h"
#include "frame/single_lock.h"

class ConverterProbe : public CColorConverterSourceEx {
 public:
  // The worker ends before this class's part of the object goes (the converter's own
  // destructor stops it only after the object's vtable has become the base class's, which the
  // worker, reading it to run its body, would race with).
  ~ConverterProbe() override {
    SignalStop();
    WaitForExit();
  }

  // Switches to converting on the caller's thread without the paced mode's sleeps, so that a
  // test can drive the paths itself (Start then starts no worker).
  void UseCallerThread() { m_bUseThread = 0; }
  // One pass of the dispatch, or of one path, as the worker makes it (conversion lock held).
  int ConvertDispatch() {
    CSingleLock lock(&m_csConvert);
    return CColorConverterSourceEx::ConvertDispatch();
  }
  int ConvertFrameNormal() {
    CSingleLock lock(&m_csConvert);
    return CColorConverterSourceEx::ConvertFrameNormal();
  }
  int ConvertFrameIPP() {
    CSingleLock lock(&m_csConvert);
    return CColorConverterSourceEx::ConvertFrameIPP();
  }
  int ConvertFrameCopy() {
    CSingleLock lock(&m_csConvert);
    return CColorConverterSourceEx::ConvertFrameCopy();
  }

  // The current path's records (null without a path), and the published one.
  FrameRecord* OutFrame() {
    CSingleLock lock(&m_csConvert);
    return m_pPath ? m_pPath->OutFrame() : nullptr;
  }
  FrameRecord* WorkFrame() {
    CSingleLock lock(&m_csConvert);
    return m_pPath ? m_pPath->WorkFrame() : nullptr;
  }
  FrameRecord* ScaledFrame() {
    CSingleLock lock(&m_csConvert);
    const PlanarPath* p = Planar();
    return p ? p->ScaledFrame() : nullptr;
  }
  FrameRecord* PubFrame() {
    CSingleLock lock(&m_csFrame);
    return m_pPubFrame;
  }
  // The scaling path's scaler and the region size it was made for (-1 without one).
  const void* Scaler() {
    CSingleLock lock(&m_csConvert);
    const ScalingPath* p = Scaling();
    return p ? p->Scaler() : nullptr;
  }
  int32_t ScalerWidth() {
    CSingleLock lock(&m_csConvert);
    const ScalingPath* p = Scaling();
    return p ? p->ScalerWidth() : -1;
  }
  int32_t ScalerHeight() {
    CSingleLock lock(&m_csConvert);
    const ScalingPath* p = Scaling();
    return p ? p->ScalerHeight() : -1;
  }
  // The libyuv conversion the scaling path chose with its scaler (kNone without one).
  SameSizeConversion::Kind SameSizeKind() {
    CSingleLock lock(&m_csConvert);
    const ScalingPath* p = Scaling();
    return p ? p->SameSizeKind() : SameSizeConversion::kNone;
  }

  int64_t FrameIn() const { return m_nFrameIn.load(); }
  int64_t FrameOut() const { return m_nFrameOut.load(); }
  uint64_t IntervalNS() const { return m_nIntervalNS.load(); }
  double PacedRate() const { return m_dFrameRate.load(); }
  uint32_t CropFlag() {
    CSingleLock lock(&m_csConvert);
    return m_bCrop;
  }
  uint32_t SrcFlip() {
    CSingleLock lock(&m_csConvert);
    return m_bSrcFlip;
  }
  bool Paced() const { return m_bPaced.load() != 0; }
  bool UsesThread() const { return m_bUseThread.load() != 0; }
  bool WorkerAlive() const { return IsThreadAlive(); }

 private:
  const ScalingPath* Scaling() REQUIRES(m_csConvert) {
    return m_nPathKind == PathKind::kScaling ? static_cast<const ScalingPath*>(m_pPath.get())
                                             : nullptr;
  }
  const PlanarPath* Planar() REQUIRES(m_csConvert) {
    return m_nPathKind == PathKind::kPlanar ? static_cast<const PlanarPath*>(m_pPath.get())
                                            : nullptr;
  }
};

// While it lives, the scaling path's same-size conversions on libyuv are allowed or not (not:
// every pair goes to libswscale); scalers made meanwhile keep the choice made then.
class ScopedLibyuv {
 public:
  explicit ScopedLibyuv(bool allow) { SameSizeConversion::AllowLibyuv(allow); }
  ~ScopedLibyuv() { SameSizeConversion::AllowLibyuv(true); }
  ScopedLibyuv(const ScopedLibyuv&) = delete;
  ScopedLibyuv& operator=(const ScopedLibyuv&) = delete;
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

#endif  // TESTS_FAKES_CONVERTER_PROBE_H
