/*
 * Implements the parts of a capture source that do not depend on where its frames come from: COM
 * identity and lifetime, the stream description and the row-order property. Subclasses set the
 * four description values, and GetStreamInfo later copies them out without a lock, so they must
 * not change once other threads can call in.
 */
#include "host_source.h"

#include <string.h>
#include <time.h>

int64_t HostNowNS() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

HostSource::HostSource(uint32_t fourcc, int32_t width, int32_t height, double fps)
    : m_nFourCC(fourcc), m_nWidth(width), m_nHeight(height), m_dFrameRate(fps) {}

void HostSource::SetDescription(uint32_t fourcc, int32_t width, int32_t height, double fps) {
  m_nFourCC = fourcc;
  m_nWidth = width;
  m_nHeight = height;
  m_dFrameRate = fps;
}

HRESULT HostSource::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  void* p = nullptr;
  // IUnknown always gets the ICaptureStreamEx pointer: each of the three bases has its own, and
  // COM compares this one to tell whether two interfaces are one object.
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ICaptureStreamEx))
    p = static_cast<ICaptureStreamEx*>(this);
  else if (IsEqualGUID(riid, IID_ICaptureStreamControl))
    p = static_cast<ICaptureStreamControl*>(this);
  else if (IsEqualGUID(riid, IID_ICaptureStreamProperty))
    p = static_cast<ICaptureStreamProperty*>(this);
  *ppv = p;
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG HostSource::AddRef() { return (ULONG)__atomic_add_fetch(&m_nRef, 1, __ATOMIC_SEQ_CST); }

ULONG HostSource::Release() {
  LONG n = __atomic_sub_fetch(&m_nRef, 1, __ATOMIC_SEQ_CST);
  // The result comes from the local n, since the object may be gone after this line.
  if (n == 0) delete this;
  return (ULONG)n;
}

HRESULT HostSource::Init() { return S_OK; }

HRESULT HostSource::GetStreamInfo(StreamInfo* pInfo) {
  if (!pInfo) return E_POINTER;
  // The default description (the values every holder starts from), then this stream's fields.
  InitStreamInfo(pInfo);
  pInfo->nFourCC = m_nFourCC;
  pInfo->nWidth = m_nWidth;
  pInfo->nHeight = m_nHeight;
  pInfo->dFrameRate = m_dFrameRate;
  pInfo->nTopDownMark = STREAMINFO_TOPDOWN_MARK;
  return S_OK;
}

HRESULT HostSource::GetProperty(uint32_t nId, void* pBlock) {
  if (!pBlock) return E_POINTER;
  if (nId != 0) return E_INVALIDARG;
  uint32_t kind = CAPTURE_PROPERTY_KIND_ROW_MARK;
  // Copies four bytes into the untyped block, so the caller must provide at least that much room.
  memcpy(pBlock, &kind, sizeof kind);
  return S_OK;
}
