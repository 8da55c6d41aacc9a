// CLumivex: the player. The host gives it a capture stream and windows; the player builds the
// one filter the stream's format needs behind it (BuildPlayerChain), and runs a worker thread
// whose body is a PlayerLoop: it takes the newest frame of that chain at the stream's frame
// rate, draws it over every window and hands it to the host's callbacks.
//
// The player keeps identity, state and ownership: the chain, the views (PlayerViewList), the
// callbacks (PlayerCallbacks) and the loop of the current run.
//
// Threads and locks:
// - Host threads call the interface methods; the worker runs the loop; OnStreamReady may come
//   from any thread, the source's included.
// - m_csState serialises SetCaptureStream, Start, Stop, OnStreamReady and Detach. The stoppers
//   (Stop, SetCaptureStream, the destructor) wait for the worker while holding it; the worker
//   never takes it: the loop gets its snapshot when it is made, under m_csState, before the
//   worker starts.
// - The views' lock and the callbacks' lock belong to their holders; order: m_csState, then
//   a producer's frame lock, then the views' lock, then the callbacks' lock.
// - The chain (m_pCaptureStream and everything behind it) is replaced or released only while
//   no worker runs, so the loop uses the end of the chain from its snapshot without a lock.
#ifndef PLAYER_LUMIVEX_PLAYER_H
#define PLAYER_LUMIVEX_PLAYER_H

#include <atomic>
#include <memory>

#include <lumivex/lumivex.h>

#include "base/com_ref.h"
#include "base/thread_annotations.h"
#include "frame/base_thread.h"
#include "frame/crit_sec.h"
#include "frame/live_objects.h"
#include "frame/unknown.h"
#include "platform/win32.h"
#include "player/player_callbacks.h"
#include "player/player_frame_buffer.h"
#include "player/player_loop.h"
#include "player/player_view_list.h"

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
  // Init result. Every case but "running" leaves the previous stream detached. On the worker
  // thread (from a callback or a source's LockFrame): E_FAIL and a warning, nothing changes.
  HRESULT STDMETHODCALLTYPE SetCaptureStream(IUnknown* pSource) override EXCLUDES(m_csState);
  // Adds a view for hWnd (the GPU view, else the GDI view) and stores its number in
  // *pnViewId (when not null). 0 when the view attached, else E_FAIL (the view stays listed).
  HRESULT STDMETHODCALLTYPE AddView(HWND hWnd, uint32_t* pnViewId) override;
  // 0, or E_FAIL without a stream; on the worker thread E_FAIL and a warning.
  HRESULT STDMETHODCALLTYPE Start() override EXCLUDES(m_csState);
  // On the worker thread it only tells the worker to end after the current call; the host's
  // next Stop (or the last Release) stops the chain.
  HRESULT STDMETHODCALLTYPE Stop() override EXCLUDES(m_csState);
  // Destroys the earliest view.
  HRESULT STDMETHODCALLTYPE RemoveView() override;
  HRESULT STDMETHODCALLTYPE RemoveAllViews() override;
  // ILumivexCallback, ILumivexShowCallback, ILumivexOrigCallback: null switches off.
  HRESULT STDMETHODCALLTYPE SetCallback(LumivexMessageCallback fn, void* pUser) override;
  HRESULT STDMETHODCALLTYPE SetShowCallback(LumivexFrameCallback fn, void* pUser) override;
  HRESULT STDMETHODCALLTYPE SetOrigCallback(LumivexFrameCallback fn, void* pUser) override;
  // ILumivexOwn: builds the chain and starts the worker; E_FAIL when the chain is built already
  // or there is no stream to build it on, and on the worker thread (with a warning).
  HRESULT STDMETHODCALLTYPE OnStreamReady() override EXCLUDES(m_csState);

  // Fault injection for tests: asked before each allocation of a filter and of the loop's
  // private buffer (from the next start of the worker on).
  void SetAllocGate(PFN_PlayerAllocGate pfn) { m_pfnAllocGate = pfn; }
  // Frames the loop refused to present (sizes or pixel counts it cannot use), since creation.
  uint64_t GetSkippedFrameCount() const { return m_nSkippedFrames.load(); }

 protected:
  // Runs the loop that StartLoop made.
  void svc() override;
  // The last Release from inside a call the worker made (a source's LockFrame, a host
  // callback) leaves the destruction to the worker, once its body has returned, and closes
  // the callbacks: once that Release has returned, no host callback begins.
  void DeleteSelf() override;

 private:
  // Sends Control(1, 0) to m_pDirectStream (when it answers) and clears it.
  void StopDirectStream() REQUIRES(m_csState);
  // Stops a running worker (SignalStop, WaitForExit) under m_csState.
  void StopWorker() REQUIRES(m_csState);
  // Detaches the current stream: stops a direct start, detaches the owner, releases the chain.
  void Detach() REQUIRES(m_csState);
  // DetachOwner on the source that AttachOwner got, when there is one.
  void DetachOwnerSource() REQUIRES(m_csState);
  // Fetches the source's description and builds the chain behind it in m_pCaptureStream; the
  // player is left without a stream when a filter cannot be allocated.
  void AssemblePipeline() REQUIRES(m_csState);
  // Unless a worker runs: makes a loop on the current chain and starts the worker on it.
  void StartLoop() REQUIRES(m_csState);

  CCritSec m_csState ACQUIRED_BEFORE(PlayerViewList::m_csViews, PlayerCallbacks::m_csCallbacks);
  ComRef<ICaptureStreamEx> m_pCaptureStream GUARDED_BY(m_csState);  // the end of the chain
  // The stream Start started directly while the chain was unbuilt; no reference of its own
  // (the chain holds the stream).
  ICaptureStreamEx* m_pDirectStream GUARDED_BY(m_csState) = nullptr;
  uint32_t m_bPipelineReady GUARDED_BY(m_csState) = 0;
  uint32_t m_bRunning GUARDED_BY(m_csState) = 0;
  // The source's description, fetched when the chain is built.
  StreamInfo m_StreamInfo GUARDED_BY(m_csState);
  // The BGRA source delivers bottom-up rows that the loop reverses.
  uint32_t m_bFlipRows GUARDED_BY(m_csState) = 0;
  // The end of the chain is the module's converter, which wakes the loop when it publishes.
  bool m_bEndSignals GUARDED_BY(m_csState) = false;
  // The source whose AttachOwner got this player; no reference of its own: m_pCaptureStream,
  // or the filter behind it, holds the source while this is set.
  ICaptureStreamEx* m_pOwnerSource GUARDED_BY(m_csState) = nullptr;
  // The loop of the current or last run of the worker; replaced only while no worker runs.
  std::unique_ptr<PlayerLoop> m_pLoop GUARDED_BY(m_csState);
  // The same loop for the worker: stored right before the worker starts and not changed until
  // it has ended.
  std::atomic<PlayerLoop*> m_pWorkerLoop{nullptr};

  PlayerViewList m_views;
  PlayerCallbacks m_callbacks;

  std::atomic<PFN_PlayerAllocGate> m_pfnAllocGate{nullptr};
  std::atomic<uint64_t> m_nSkippedFrames{0};
  LiveObject m_live{kLivePlayer};
};

// The player row's create function: a new player holding one reference, *phr = 0; null and
// E_OUTOFMEMORY when it cannot be allocated.
scombase::INonDelegatingUnknown* CreateLumivexInstance(IUnknown* pOuter, HRESULT* phr);

#endif  // PLAYER_LUMIVEX_PLAYER_H
