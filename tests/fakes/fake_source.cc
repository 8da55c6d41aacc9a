/*
 * Plays a capture source whose frames, format and result codes a test sets, and logs the calls a
 * consumer makes on it. The publishing methods fill a record and pass it to ReplaceFrame,
 * LockFrame hands out a pointer to that one stored record, and UnlockFrame wakes whoever waits to
 * change it. Settings, call log and owner sit behind m_cfgLock, the frame and stop state behind
 * m_frameMutex. No method holds both mutexes at once, so there is no lock order to keep.
 */
#include "fakes/fake_source.h"

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <thread>


FakeSource::FakeSource(FakeSourceConfig config) : m_cfg(std::move(config)) {}

FakeSource::~FakeSource() = default;

HRESULT FakeSource::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  bool control, property, owner;
  {
    std::lock_guard<std::mutex> g(m_cfgLock);
    control = m_cfg.bHasControl;
    property = m_cfg.bHasProperty;
    owner = m_cfg.bHasOwner;
  }
  void* p = nullptr;
  // IUnknown is answered with the ICaptureStreamEx base, so identity queries give one stable
  // pointer. Each base has its own address, hence the cast to the exact interface before storing
  // into a void pointer.
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ICaptureStreamEx))
    p = static_cast<ICaptureStreamEx*>(this);
  else if (control && IsEqualGUID(riid, IID_ICaptureStreamControl))
    p = static_cast<ICaptureStreamControl*>(this);
  else if (property && IsEqualGUID(riid, IID_ICaptureStreamProperty))
    p = static_cast<ICaptureStreamProperty*>(this);
  else if (owner && IsEqualGUID(riid, IID_ICaptureStreamOwner))
    p = static_cast<ICaptureStreamOwner*>(this);
  *ppv = p;
  if (!p) return E_NOINTERFACE;
  // Counted only on success, so the caller owes one Release for each S_OK.
  AddRef();
  return S_OK;
}

ULONG FakeSource::AddRef() { return (ULONG)__atomic_add_fetch(&m_nRef, 1, __ATOMIC_SEQ_CST); }

ULONG FakeSource::Release() { return (ULONG)__atomic_sub_fetch(&m_nRef, 1, __ATOMIC_SEQ_CST); }

// Takes m_cfgLock itself, and std::mutex is not recursive, so callers must not hold it.
void FakeSource::Record(const char* method, uint32_t code, void* arg, int64_t seq) {
  std::lock_guard<std::mutex> g(m_cfgLock);
  m_calls.push_back(FakeCall{method, code, arg, seq});
  // The count starts at 1, so a consumer holding a reference makes it at least 2. If it releases
  // back to 1 and then calls UnlockFrame, that call lands in both lists.
  if (RefCount() <= 1) m_unreferencedCalls.push_back(method);
}

std::vector<std::string> FakeSource::CallsWithoutAReference() const {
  std::lock_guard<std::mutex> g(m_cfgLock);
  return m_unreferencedCalls;
}

HRESULT FakeSource::Init() {
  Record("Init");
  std::lock_guard<std::mutex> g(m_cfgLock);
  return m_cfg.hrInit;
}

HRESULT FakeSource::Start() {
  Record("Start");
  {
    // Cleared before the result is chosen, so even a Start that reports failure lets frames flow
    // again.
    std::lock_guard<std::mutex> f(m_frameMutex);
    m_bStopped = false;
  }
  std::lock_guard<std::mutex> g(m_cfgLock);
  // With two queued results, the first two calls consume them in order and the third gets hrStart.
  if (!m_cfg.startResults.empty()) {
    HRESULT hr = m_cfg.startResults.front();
    m_cfg.startResults.pop_front();
    return hr;
  }
  return m_cfg.hrStart;
}

HRESULT FakeSource::LockFrame(FrameRecord** ppFrame) {
  if (!ppFrame) return E_POINTER;
  bool autoAdvance, honourStop;
  std::function<void()> onLockFrame;
  {
    std::lock_guard<std::mutex> g(m_cfgLock);
    autoAdvance = m_cfg.bAutoAdvance;
    honourStop = m_cfg.bHonourStop;
    // Copied so that it can run without m_cfgLock; the callback may then use methods that take
    // that lock, such as SetFormat.
    onLockFrame = m_cfg.onLockFrame;
  }
  // Runs before the frame is examined, so a frame published from the callback can be the one this
  // call hands out.
  if (onLockFrame) onLockFrame();
  std::unique_lock<std::mutex> lk(m_frameMutex);
  // One consumer at a time: a second LockFrame waits for the first UnlockFrame.
  m_frameCv.wait(lk, [&] { return !m_bLocked; });
  // Tested after the wait, because the frame may be cleared or the source stopped meanwhile.
  if (!m_bHasFrame || (honourStop && m_bStopped)) {
    *ppFrame = nullptr;
    lk.unlock();
    Record("LockFrame");
    return E_FAIL;
  }
  // Advances the stored stamp itself: a frame published with 5 is handed out as 6, then as 7.
  if (autoAdvance) m_frame.nSequence += 1;
  // A flag rather than a held mutex, since the lock outlives this call and UnlockFrame may come
  // from another thread.
  m_bLocked = true;
  *ppFrame = &m_frame;
  // Read before unlocking; afterwards another thread could unlock and replace the frame.
  int64_t seq = m_frame.nSequence;
  lk.unlock();
  Record("LockFrame", 0, nullptr, seq);
  return S_OK;
}

// The pointer is only logged, not compared with the frame handed out, and a call with nothing
// locked still answers S_OK.
HRESULT FakeSource::UnlockFrame(FrameRecord* pFrame) {
  Record("UnlockFrame", 0, pFrame);
  std::lock_guard<std::mutex> lk(m_frameMutex);
  if (m_bLocked) {
    m_bLocked = false;
    // Consumers and publishers wait on the same condition, so all are woken and each tests
    // m_bLocked again.
    m_frameCv.notify_all();
  }
  return S_OK;
}

StreamInfo FakeSource::Info() const {
  StreamInfo info;
  InitStreamInfo(&info);
  auto* bytes = reinterpret_cast<uint8_t*>(&info);
  // Covers the whole struct, padding included, and must precede the field assignments below.
  // Offset 0 gets 3, offset 36 gets 255, and offset 37 wraps to 6.
  for (size_t i = 0; i < sizeof info; ++i) bytes[i] = HostPatternByte(i);
  std::lock_guard<std::mutex> g(m_cfgLock);
  info.nFourCC = m_cfg.nFourCC;
  info.nWidth = m_cfg.nWidth;
  info.nHeight = m_cfg.nHeight;
  info.dFrameRate = m_cfg.dFrameRate;
  info.nOrigWidth = m_cfg.nOrigWidth;
  info.nOrigHeight = m_cfg.nOrigHeight;
  info.nColorSpace = m_cfg.nColorSpace;
  info.nTopDownMark = m_cfg.nTopDownMark;
  return info;
}

HRESULT FakeSource::GetStreamInfo(StreamInfo* pInfo) {
  Record("GetStreamInfo");
  if (!pInfo) return E_POINTER;
  HRESULT hr;
  {
    // The scope must end before Info(), which takes the same mutex.
    std::lock_guard<std::mutex> g(m_cfgLock);
    hr = m_cfg.hrGetStreamInfo;
  }
  if (FAILED(hr)) return hr;
  *pInfo = Info();
  return S_OK;
}

HRESULT FakeSource::Control(uint32_t nCommand, void* pArg) {
  Record("Control", nCommand, pArg);
  // The stop is noted whatever hrControl answers; LockFrame heeds it only with bHonourStop.
  if (nCommand == CAPTURE_CMD_STOP) {
    std::lock_guard<std::mutex> f(m_frameMutex);
    m_bStopped = true;
  }
  std::lock_guard<std::mutex> g(m_cfgLock);
  return m_cfg.hrControl;
}

HRESULT FakeSource::GetProperty(uint32_t nId, void* pBlock) {
  Record("GetProperty", nId, pBlock);
  std::lock_guard<std::mutex> g(m_cfgLock);
  // Writes just the first four bytes of the block, and nothing when the configured result is a
  // failure.
  if (pBlock && SUCCEEDED(m_cfg.hrProperty)) memcpy(pBlock, &m_cfg.nPropertyKind, 4);
  return m_cfg.hrProperty;
}

HRESULT FakeSource::AttachOwner(ILumivexOwn* pOwner) {
  Record("AttachOwner", 0, pOwner);
  std::lock_guard<std::mutex> g(m_cfgLock);
  m_pOwner = pOwner;
  return S_OK;
}

HRESULT FakeSource::DetachOwner(ILumivexOwn* pOwner) {
  Record("DetachOwner", 0, pOwner);
  std::lock_guard<std::mutex> g(m_cfgLock);
  // A pointer other than the attached one leaves the owner in place.
  if (m_pOwner == pOwner) m_pOwner = nullptr;
  return S_OK;
}

void FakeSource::ReplaceFrame(FrameRecord record, std::vector<uint8_t> storage,
                              bool bAfterLast) {
  std::unique_lock<std::mutex> lk(m_frameMutex);
  // A frame a consumer holds stays unchanged until it is unlocked.
  m_frameCv.wait(lk, [&] { return !m_bLocked; });
  // Computed after the wait, so stamps advanced by LockFrame count: after 7 comes 8, and with no
  // frame present the stamp is 1.
  if (bAfterLast) record.nSequence = (m_bHasFrame ? m_frame.nSequence : 0) + 1;
  m_frame = record;
  // Frees the previous frame's bytes, which is why no consumer may still hold that frame.
  m_storage = std::move(storage);
  m_bHasFrame = true;
}

void FakeSource::PublishPacked(std::vector<uint8_t> pixels, int32_t width, int32_t height,
                               uint16_t bitCount, int64_t seq) {
  FrameRecord r{};
  r.nFrameType = FRAME_TYPE_PICTURE;
  r.nDataKind = FRAME_DATAKIND_PICTURE;
  r.nLayout = FRAME_LAYOUT_PACKED;
  r.bmiHeader.biSize = 40;
  r.bmiHeader.biWidth = width;
  r.bmiHeader.biHeight = height;
  r.bmiHeader.biPlanes = 1;
  r.bmiHeader.biBitCount = bitCount;
  r.bmiHeader.biSizeImage = (DWORD)pixels.size();
  // Taken before the vector is moved; the moves hand over the same buffer, so the pointer stays
  // valid.
  r.pBits = pixels.data();
  r.nSequence = seq;
  ReplaceFrame(r, std::move(pixels));
}

void FakeSource::PublishPlanar(const std::vector<std::vector<uint8_t>>& planes,
                               const std::vector<int32_t>& strides, int32_t width, int32_t height,
                               int64_t seq) {
  size_t total = 0;
  for (const auto& p : planes) total += p.size();
  std::vector<uint8_t> block(total);
  FrameRecord r{};
  r.nFrameType = FRAME_TYPE_PICTURE;
  r.nDataKind = FRAME_DATAKIND_PICTURE;
  r.nLayout = FRAME_LAYOUT_PLANAR;
  r.nPlaneWidth = width;
  r.nPlaneHeight = height;
  size_t at = 0;
  for (size_t i = 0; i < planes.size() && i < 4; ++i) {
    if (!planes[i].empty()) memcpy(block.data() + at, planes[i].data(), planes[i].size());
    // Planes of 8, 2 and 2 bytes start at offsets 0, 8 and 10. An empty plane gets a null pointer
    // and takes no space.
    r.pPlane[i] = planes[i].empty() ? nullptr : block.data() + at;
    r.nStride[i] = i < strides.size() ? strides[i] : 0;
    at += planes[i].size();
  }
  r.nSequence = seq;
  ReplaceFrame(r, std::move(block));
}

void FakeSource::PublishCoded(std::vector<uint8_t> bytes, int64_t seq) {
  FrameRecord r{};
  r.nFrameType = FRAME_TYPE_PICTURE;
  r.nDataKind = FRAME_DATAKIND_CODED;
  r.nLayout = FRAME_LAYOUT_CODED;
  r.pData = bytes.empty() ? nullptr : bytes.data();
  r.nDataSize = (int32_t)bytes.size();
  r.nDataCapacity = (int32_t)bytes.size();
  r.nSequence = seq;
  ReplaceFrame(r, std::move(bytes));
}

void FakeSource::PublishRecord(const FrameRecord& record, std::vector<uint8_t> storage) {
  ReplaceFrame(record, std::move(storage));
}

void FakeSource::PublishRecordAfterLast(const FrameRecord& record, std::vector<uint8_t> storage) {
  ReplaceFrame(record, std::move(storage), /*bAfterLast=*/true);
}

void FakeSource::ClearFrame() {
  std::unique_lock<std::mutex> lk(m_frameMutex);
  m_frameCv.wait(lk, [&] { return !m_bLocked; });
  // The old record and bytes stay stored, but the next PublishRecordAfterLast starts again at
  // stamp 1.
  m_bHasFrame = false;
}

void FakeSource::SetSequence(int64_t seq) {
  std::unique_lock<std::mutex> lk(m_frameMutex);
  // The consumer's pointer refers to m_frame itself, so a held frame's stamp must not change.
  m_frameCv.wait(lk, [&] { return !m_bLocked; });
  m_frame.nSequence = seq;
}

// Alters only what GetStreamInfo reports; the published frame keeps its own dimensions.
void FakeSource::SetFormat(uint32_t fourcc, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> g(m_cfgLock);
  m_cfg.nFourCC = fourcc;
  m_cfg.nWidth = width;
  m_cfg.nHeight = height;
}

void FakeSource::SetFrameRate(double fps) {
  std::lock_guard<std::mutex> g(m_cfgLock);
  m_cfg.dFrameRate = fps;
}

std::vector<FakeCall> FakeSource::Calls() const {
  std::lock_guard<std::mutex> g(m_cfgLock);
  return m_calls;
}

int FakeSource::CallCount(const std::string& method) const { return (int)CallsOf(method).size(); }

std::vector<FakeCall> FakeSource::CallsOf(const std::string& method) const {
  std::lock_guard<std::mutex> g(m_cfgLock);
  std::vector<FakeCall> out;
  for (const FakeCall& c : m_calls)
    if (c.method == method) out.push_back(c);
  return out;
}

void FakeSource::ClearCalls() {
  std::lock_guard<std::mutex> g(m_cfgLock);
  // The list behind CallsWithoutAReference is kept.
  m_calls.clear();
}

ILumivexOwn* FakeSource::AttachedOwner() const {
  std::lock_guard<std::mutex> g(m_cfgLock);
  return m_pOwner;
}

bool FakeSource::IsFrameLocked() const {
  std::lock_guard<std::mutex> lk(m_frameMutex);
  return m_bLocked;
}

int64_t FakeSource::PublishedSequence() const {
  std::lock_guard<std::mutex> lk(m_frameMutex);
  // With auto-advance this is the stamp last handed out, once a frame has been locked.
  return m_bHasFrame ? m_frame.nSequence : 0;
}

void FakeSource::SetStartResults(std::deque<HRESULT> results, HRESULT hrAfter) {
  std::lock_guard<std::mutex> g(m_cfgLock);
  // Replaces results not yet consumed, under one lock with the fallback, so a concurrent Start
  // sees the old pair or the new one.
  m_cfg.startResults = std::move(results);
  m_cfg.hrStart = hrAfter;
}

void FakeSource::SetInitResult(HRESULT hr) {
  std::lock_guard<std::mutex> g(m_cfgLock);
  m_cfg.hrInit = hr;
}

void FakeSource::SetControlResult(HRESULT hr) {
  std::lock_guard<std::mutex> g(m_cfgLock);
  m_cfg.hrControl = hr;
}
