// CLumivex: the player. The host gives it a capture stream and windows; the player builds the
// one filter the stream's format needs behind it (pipeline_assembly.cc), runs a worker thread
// that takes the newest frame of that chain at the stream's frame rate, draws it over every
// window and hands it to the host's callbacks (player_loop.cc).
//
// Threads and locks:
// - Host threads call the interface methods; the worker (svc) runs the loop; OnStreamReady may
//   come from any thread, the source's included.
// - m_csState serialises SetCaptureStream, Start, Stop, OnStreamReady, Detach and the worker's
//   start step. Stop and the other stoppers wait for the worker while holding it; the worker
//   takes it only with a stop-aware try (TryEnter, then a stop test), so the two never wait for
//   each other.
// - m_csViews guards the view list; the worker holds it while the views draw and the show
//   callback runs, so a view is never destroyed under DrawFrame.
// - m_csCallbacks guards each callback with its user value, held only to store or copy a pair,
//   never while a callback runs, so a callback never gets another callback's user value.
// - Order: m_csState before m_csViews; the worker takes a producer's frame lock (LockFrame)
//   before m_csViews. m_csCallbacks is innermost.
// - The chain (m_pCaptureStream and everything behind it) is replaced or released only while
//   no worker runs: SetCaptureStream and the destructor stop the worker first, so the worker
//   uses the end of the chain it read in its start step without holding m_csState.
#ifndef PLAYER_LUMIVEX_H
#define PLAYER_LUMIVEX_H

#include <atomic>
#include <vector>

#include <lumivex/lumivex.h>

#include "base/com_ref.h"
#include "base/thread_annotations.h"
#include "frame/base_thread.h"
#include "frame/crit_sec.h"
#include "frame/live_objects.h"
#include "frame/unknown.h"
#include "platform/win32.h"
#include "player/player_frame_buffer.h"

class RGB32View;
class ScopedFrameLock;

class CLumivex : public scombase::CUnknown,
                 public ILumivex,
                 public ILumivexCallback,
                 public BaseThread,
                 public ILumivexShowCallback,
                 public ILumivexOrigCallback,
                 public ILumivexOwn {
 public:
  CLumivex();
  ~CLumivex() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ILumivex
  // 0, or E_FAIL when the base services are missing.
  HRESULT STDMETHODCALLTYPE Init() override;
  // 0 (chain built, or waiting for the source's OnStreamReady); E_FAIL for a null source or
  // while running; E_NOINTERFACE for an object without ICaptureStreamEx; the source's failing
  // Init result. Every case but "running" leaves the previous stream detached.
  HRESULT STDMETHODCALLTYPE SetCaptureStream(IUnknown* pSource) override EXCLUDES(m_csState);
  // Adds a view for hWnd (the GPU view, else the GDI view) and stores its number in
  // *pnViewId (when not null). 0 when the view attached, else E_FAIL (the view stays listed).
  HRESULT STDMETHODCALLTYPE AddView(HWND hWnd, uint32_t* pnViewId) override EXCLUDES(m_csViews);
  // 0, or E_FAIL without a stream.
  HRESULT STDMETHODCALLTYPE Start() override EXCLUDES(m_csState);
  HRESULT STDMETHODCALLTYPE Stop() override EXCLUDES(m_csState);
  // Destroys the earliest view.
  HRESULT STDMETHODCALLTYPE RemoveView() override EXCLUDES(m_csViews);
  HRESULT STDMETHODCALLTYPE RemoveAllViews() override EXCLUDES(m_csViews);
  // ILumivexCallback, ILumivexShowCallback, ILumivexOrigCallback: null switches off.
  HRESULT STDMETHODCALLTYPE SetCallback(LumivexMessageCallback fn, void* pUser) override;
  HRESULT STDMETHODCALLTYPE SetShowCallback(LumivexFrameCallback fn, void* pUser) override;
  HRESULT STDMETHODCALLTYPE SetOrigCallback(LumivexFrameCallback fn, void* pUser) override;
  // ILumivexOwn: builds the chain and starts the worker; E_FAIL when the chain is built already
  // or there is no stream to build it on.
  HRESULT STDMETHODCALLTYPE OnStreamReady() override EXCLUDES(m_csState);

  // Fault injection for tests: asked before each allocation of a filter and of the loop's
  // private buffer (from the next start of the worker on).
  void SetAllocGate(PFN_PlayerAllocGate pfn) { m_pfnAllocGate = pfn; }
  // Frames the loop refused to present (sizes or pixel counts it cannot use), since creation.
  uint64_t GetSkippedFrameCount() const { return m_nSkippedFrames.load(); }

 protected:
  void svc() override;
  // The last Release from inside a call the worker made (a source's LockFrame, a host
  // callback) leaves the destruction to the worker, once its body has returned.
  void DeleteSelf() override {
    if (!DeferDeleteToWorker()) delete this;
  }

 private:
  struct FrameCallback {
    LumivexFrameCallback fn;
    void* pUser;
  };

  // Sends Control(1, 0) to m_pDirectStream (when it answers) and clears it.
  void StopDirectStream() REQUIRES(m_csState);
  // Stops a running worker (SignalStop, WaitForExit) under m_csState.
  void StopWorker() REQUIRES(m_csState);
  // Detaches the current stream: stops a direct start, detaches the owner, releases the chain.
  void Detach() REQUIRES(m_csState);
  // DetachOwner on the source that AttachOwner got, when there is one.
  void DetachOwnerSource() REQUIRES(m_csState);
  // Builds the chain behind the source in m_pCaptureStream (pipeline_assembly.cc).
  void AssemblePipeline() REQUIRES(m_csState);

  // What the worker reads in its start step, under m_csState.
  struct LoopSetup {
    ICaptureStreamEx* pStream = nullptr;  // the end of the chain; the chain holds it
    int32_t nWidth = 0, nHeight = 0;      // the source's size
    double dFrameRate = 0.0;
    uint32_t bFlipRows = 0;
  };

  // Enters m_csState unless the stop event is set first (player_loop.cc).
  bool EnterStateUnlessStopped() TRY_ACQUIRE(true, m_csState);
  // The worker's start step: starts the end of the chain, replaces a direct start and reports
  // an occupied camera. False when the body ends here.
  bool RunStartStep(LoopSetup* pSetup) EXCLUDES(m_csState);
  // The passes, until a stop or a failed allocation.
  void RunPasses(const LoopSetup& setup) EXCLUDES(m_csState);
  // Presents one new, presentable frame; false when an allocation failed.
  bool PresentFrame(const LoopSetup& setup, ScopedFrameLock* pLock, PlayerFrameBuffer* pBuffer)
      EXCLUDES(m_csState, m_csViews);
  // Sleeps nMs milliseconds, or less when the stop event is set meanwhile.
  void SleepUnlessStopped(uint32_t nMs);
  FrameCallback ReadFrameCallback(bool bShow) EXCLUDES(m_csCallbacks);

  ComRef<ICaptureStreamEx> m_pCaptureStream GUARDED_BY(m_csState);  // the end of the chain
  // The stream Start started directly while the chain was unbuilt; no reference of its own
  // (the chain holds the stream).
  ICaptureStreamEx* m_pDirectStream GUARDED_BY(m_csState) = nullptr;
  uint32_t m_nViewCount GUARDED_BY(m_csViews) = 0;
  std::vector<RGB32View*> m_vecViews GUARDED_BY(m_csViews);  // each view owned
  uint32_t m_bPipelineReady GUARDED_BY(m_csState) = 0;
  uint32_t m_bRunning GUARDED_BY(m_csState) = 0;
  CCritSec m_csViews;
  CCritSec m_csState;
  CCritSec m_csCallbacks;
  LumivexMessageCallback m_fnCallback GUARDED_BY(m_csCallbacks) = nullptr;
  void* m_pCallbackUserData GUARDED_BY(m_csCallbacks) = nullptr;
  LumivexFrameCallback m_fnShowCallback GUARDED_BY(m_csCallbacks) = nullptr;
  void* m_pShowCallbackUserData GUARDED_BY(m_csCallbacks) = nullptr;
  LumivexFrameCallback m_fnOrigCallback GUARDED_BY(m_csCallbacks) = nullptr;
  void* m_pOrigCallbackUserData GUARDED_BY(m_csCallbacks) = nullptr;
  // The source's description, fetched when the chain is built; the worker copies what it
  // needs in its start step.
  StreamInfo m_StreamInfo GUARDED_BY(m_csState);
  // The BGRA source delivers bottom-up rows that the loop reverses.
  uint32_t m_bFlipRows GUARDED_BY(m_csState) = 0;
  // The source whose AttachOwner got this player; no reference of its own: m_pCaptureStream,
  // or the filter behind it, holds the source while this is set.
  ICaptureStreamEx* m_pOwnerSource GUARDED_BY(m_csState) = nullptr;

  std::atomic<PFN_PlayerAllocGate> m_pfnAllocGate{nullptr};
  std::atomic<uint64_t> m_nSkippedFrames{0};
  LiveObject m_live{kLivePlayer};
};

// The player row's create function: a new player holding one reference, *phr = 0; null and
// E_OUTOFMEMORY when it cannot be allocated.
scombase::INonDelegatingUnknown* CreateLumivexInstance(IUnknown* pOuter, HRESULT* phr);

#endif  // PLAYER_LUMIVEX_H
