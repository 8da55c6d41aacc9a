#include "player/lumivex_player.h"

#include <new>
#include <utility>

#include "frame/base_services.h"
#include "frame/single_lock.h"
#include "player/player_chain.h"
#include "player/player_views.h"
#include "stream/pixel_format_table.h"

CLumivex::CLumivex() {
  InitStreamInfo(&m_StreamInfo);
  QX_Log(L"Info: [Lumivex] CLumivex");
}

CLumivex::~CLumivex() {
  QX_Log(L"Info: [Lumivex] ~CLumivex");
  Stop();
  {
    CSingleLock lock(&m_csState);
    // A worker that OnStreamReady started without Start still pulls from the chain: it ends
    // before the chain goes.
    StopWorker();
    Detach();
  }
  RemoveAllViews();
  // The loop, the holders and m_csState go with the members; the BaseThread teardown comes
  // last and finds no worker.
}

HRESULT CLumivex::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualGUID(riid, IID_ILumivex))
    return scombase::GetInterface(static_cast<ILumivex*>(this), ppv);
  if (IsEqualGUID(riid, IID_ILumivexCallback))
    return scombase::GetInterface(static_cast<ILumivexCallback*>(this), ppv);
  if (IsEqualGUID(riid, IID_ILumivexShowCallback))
    return scombase::GetInterface(static_cast<ILumivexShowCallback*>(this), ppv);
  if (IsEqualGUID(riid, IID_ILumivexOrigCallback))
    return scombase::GetInterface(static_cast<ILumivexOrigCallback*>(this), ppv);
  if (IsEqualGUID(riid, IID_ILumivexOwn))
    return scombase::GetInterface(static_cast<ILumivexOwn*>(this), ppv);
  return scombase::CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CLumivex::Init() {
  if (g_IsInitBaseOk.load() == 1) return S_OK;
  QX_Log(L"Error: [Lumivex] Init Failed g_IsInitBaseOk Is FALSE");
  return E_FAIL;
}

HRESULT CLumivex::SetCaptureStream(IUnknown* pSource) {
  QX_Log(L"Info: [Lumivex] SetCaptureStream");
  if (IsWorkerThread()) {
    // From inside a call the worker made: it cannot wait for itself, and the chain it pulls
    // from must outlive its pass. m_csState is not taken: a host thread may hold it while it
    // waits for the worker.
    QX_Log(L"Warn: [Lumivex] SetCaptureStream Refused On The Worker Thread");
    return E_FAIL;
  }
  CSingleLock lock(&m_csState);
  if (m_bRunning) {
    QX_Log(L"Warn: [Lumivex] SetCaptureStream Is Running Player");
    return E_FAIL;
  }
  m_bPipelineReady = 0;
  // A worker that OnStreamReady started without Start pulls from the chain about to go.
  StopWorker();
  Detach();
  if (!pSource) return E_FAIL;

  m_bFlipRows = 0;
  m_bEndSignals = false;
  HRESULT hr = pSource->QueryInterface(IID_ICaptureStreamEx, m_pCaptureStream.PutVoid());
  if (FAILED(hr) || !m_pCaptureStream) {
    m_pCaptureStream.Release();
    QX_Log(L"Error: [Lumivex] SetCaptureStream Failed to Query ICaptureStreamEx ret:0x%08x",
           (unsigned)hr);
    return E_NOINTERFACE;
  }

  hr = m_pCaptureStream->Init();
  QX_Log(L"Info: [Lumivex] SetCaptureStream m_pCaptureStream->Init ret:0x%08x", (unsigned)hr);
  if (hr == S_OK) {
    AssemblePipeline();
    return S_OK;
  }
  if (hr == CAPTURE_S_NOT_READY) {
    QX_Log(L"Info: [Lumivex] SetCaptureStream m_pCaptureStream Init ret:0x%08x", (unsigned)hr);
    ComRef<ICaptureStreamOwner> owner =
        m_pCaptureStream.As<ICaptureStreamOwner>(IID_ICaptureStreamOwner);
    if (owner) {
      owner->AttachOwner(static_cast<ILumivexOwn*>(this));
      m_pOwnerSource = m_pCaptureStream.Get();
    }
    return S_OK;
  }
  QX_Log(L"Error: [Lumivex] SetCaptureStream Failed to m_pCaptureStream Init ret:0x%08x",
         (unsigned)hr);
  m_pCaptureStream.Release();
  return hr;
}

void CLumivex::DeleteSelf() {
  if (!DeferDeleteToWorker()) {
    delete this;
    return;
  }
  // The rest of the current pass gives the frame back and calls no host callback; the
  // object goes once the body has returned.
  m_callbacks.Close();
}

void CLumivex::StopDirectStream() {
  if (!m_pDirectStream) return;
  ComRef<ICaptureStreamControl> control;
  if (SUCCEEDED(m_pDirectStream->QueryInterface(IID_ICaptureStreamControl, control.PutVoid())) &&
      control)
    control->Control(CAPTURE_CMD_STOP, nullptr);
  m_pDirectStream = nullptr;
}

void CLumivex::StopWorker() {
  // The worker never takes m_csState (its loop got its snapshot before it started), so
  // waiting here while holding it cannot block the worker.
  SignalStop();
  WaitForExit();
}

void CLumivex::DetachOwnerSource() {
  if (!m_pOwnerSource) return;
  ComRef<ICaptureStreamOwner> owner;
  if (SUCCEEDED(m_pOwnerSource->QueryInterface(IID_ICaptureStreamOwner, owner.PutVoid())) &&
      owner)
    owner->DetachOwner(static_cast<ILumivexOwn*>(this));
  m_pOwnerSource = nullptr;
}

void CLumivex::Detach() {
  StopDirectStream();
  if (m_pCaptureStream) {
    // The owner goes to the source that AttachOwner got, even when a filter now stands in
    // front of it: a source left holding this player would call a destroyed object.
    DetachOwnerSource();
    m_pCaptureStream.Release();
  }
  m_pOwnerSource = nullptr;
}

HRESULT CLumivex::AddView(HWND hWnd, uint32_t* pnViewId) {
  std::unique_ptr<RGB32View> view = CreateDirect3DView();
  HWND attached = view ? view->AttachWindow(hWnd) : nullptr;
  const bool gpu = attached != nullptr;
  if (!attached) {
    view = CreateGdiView();
    if (!view) return E_OUTOFMEMORY;
    view->SetAspectMode(AspectStretch);
    attached = view->AttachWindow(hWnd);
  }
  const HRESULT hr = attached ? S_OK : E_FAIL;
  uint32_t number = 0;
  if (!m_views.Add(std::move(view), &number)) return E_OUTOFMEMORY;
  if (pnViewId) *pnViewId = number;
  // Which view a window got, so that a host can see the choice (and a window no view attached
  // to: one that does not exist on the display).
  QX_Log(L"Info: [Lumivex] AddView hWnd:%p %ls number:%u ret:0x%08x", static_cast<void*>(hWnd),
         gpu ? L"GPU view D3DRGB32View" : L"GDI view DibRGB32View", number, (unsigned)hr);
  return hr;
}

HRESULT CLumivex::Start() {
  QX_Log(L"Info: [Lumivex] Start");
  if (IsWorkerThread()) {
    // As in SetCaptureStream: the worker cannot wait for itself.
    QX_Log(L"Warn: [Lumivex] Start Refused On The Worker Thread");
    return E_FAIL;
  }
  CSingleLock lock(&m_csState);
  if (!m_pCaptureStream) return E_FAIL;
  if (m_bPipelineReady && !PlayerChainConverts(m_StreamInfo)) {
    // The chain would never deliver a frame: nothing is started, and the player stays
    // stopped, so another source can be set.
    wchar_t name[5];
    FourCCToWideChars(m_StreamInfo.nFourCC, name);
    QX_Log(L"Error: [Lumivex] Start Failed to Unsupported Source FourCC:%ls (0x%08X), Width:%d, "
           L"Height:%d",
           name, (unsigned)m_StreamInfo.nFourCC, m_StreamInfo.nWidth, m_StreamInfo.nHeight);
    return E_FAIL;
  }
  m_bRunning = 1;
  if (m_bPipelineReady) {
    StartLoop();
  } else {
    m_pDirectStream = m_pCaptureStream.Get();
    m_pDirectStream->Start();
  }
  return S_OK;
}

HRESULT CLumivex::Stop() {
  QX_Log(L"Info: [Lumivex] Stop");
  if (IsWorkerThread()) {
    // From inside a callback: the worker holds its producer's frame lock here, which comes
    // after m_csState, and cannot wait for itself. It is told to stop and ends once the
    // callback has returned; the host's next Stop (or the last Release) stops the chain.
    SignalStop();
    return S_OK;
  }
  CSingleLock lock(&m_csState);
  if (!m_bRunning) return S_OK;
  StopWorker();
  StopDirectStream();
  if (m_pCaptureStream) {
    ComRef<ICaptureStreamControl> control =
        m_pCaptureStream.As<ICaptureStreamControl>(IID_ICaptureStreamControl);
    if (control) control->Control(CAPTURE_CMD_STOP, nullptr);
  }
  m_bRunning = 0;
  return S_OK;
}

HRESULT CLumivex::RemoveView() {
  m_views.RemoveFirst();
  return S_OK;
}

HRESULT CLumivex::RemoveAllViews() {
  m_views.RemoveAll();
  return S_OK;
}

HRESULT CLumivex::SetCallback(LumivexMessageCallback fn, void* pUser) {
  QX_Log(L"Info: [Lumivex] SetCallback");
  m_callbacks.SetMessage(fn, pUser);
  return S_OK;
}

HRESULT CLumivex::SetShowCallback(LumivexFrameCallback fn, void* pUser) {
  QX_Log(L"Info: [Lumivex] SetShowCallback");
  m_callbacks.SetShow(fn, pUser);
  return S_OK;
}

HRESULT CLumivex::SetOrigCallback(LumivexFrameCallback fn, void* pUser) {
  QX_Log(L"Info: [Lumivex] SetOrigCallback");
  m_callbacks.SetOrig(fn, pUser);
  return S_OK;
}

HRESULT CLumivex::OnStreamReady() {
  if (IsWorkerThread()) {
    // As in SetCaptureStream: the worker cannot wait for itself.
    QX_Log(L"Warn: [Lumivex] OnStreamReady Refused On The Worker Thread");
    return E_FAIL;
  }
  CSingleLock lock(&m_csState);
  if (m_bPipelineReady || !m_pCaptureStream) return E_FAIL;
  AssemblePipeline();
  if (!m_bPipelineReady) return E_FAIL;
  // The direct start that Start made while the chain was unbuilt is stopped before the
  // worker starts the chain's own: with no filter the chain's end is that very stream.
  StopDirectStream();
  StartLoop();
  return S_OK;
}

void CLumivex::AssemblePipeline() {
  m_pCaptureStream->GetStreamInfo(&m_StreamInfo);  // result not tested
  PlayerChain chain = BuildPlayerChain(&m_pCaptureStream, m_StreamInfo, m_pfnAllocGate.load());
  if (!chain.pEnd) {
    // No chain: the player is left without a stream. A direct start and the owner go first,
    // while the source is still held.
    QX_Log(L"Error: [Lumivex] Pipeline Failed to Create Filter fourcc:0x%08x",
           m_StreamInfo.nFourCC);
    StopDirectStream();
    DetachOwnerSource();
    m_pCaptureStream.Release();
    return;
  }
  // The filter, if any, holds the source, and with it m_pDirectStream and m_pOwnerSource.
  m_pCaptureStream = std::move(chain.pEnd);
  m_bFlipRows = chain.bFlipRows ? 1 : 0;
  m_bEndSignals = chain.bEndSignals;
  m_bPipelineReady = 1;
}

void CLumivex::StartLoop() {
  if (IsThreadAlive()) {
    if (!m_pLoop || !m_pLoop->HasEnded()) return;  // a worker runs: nothing to start
    // Its body has returned (a failed start, a stop from a callback): the thread is only
    // finishing, without any lock; waiting for it keeps this start from being lost.
    WaitForExit();
  }
  // The worker of an earlier run has ended: its loop is no longer used.
  PlayerLoopSetup setup;
  setup.pStream = m_pCaptureStream.Get();
  setup.nWidth = m_StreamInfo.nWidth;
  setup.nHeight = m_StreamInfo.nHeight;
  setup.dFrameRate = m_StreamInfo.dFrameRate;
  setup.bFlipRows = m_bFlipRows != 0;
  setup.bEndSignals = m_bEndSignals;
  setup.pfnAllocGate = m_pfnAllocGate.load();
  m_pLoop.reset(new (std::nothrow)
                    PlayerLoop(setup, &m_views, &m_callbacks, m_hStopEvent, &m_nSkippedFrames));
  m_pWorkerLoop = m_pLoop.get();
  if (m_pLoop) StartThread();  // its result is not tested
}

void CLumivex::svc() {
  PlayerLoop* loop = m_pWorkerLoop.load();
  if (loop) loop->Run();
}

scombase::INonDelegatingUnknown* CreateLumivexInstance(IUnknown*, HRESULT* phr) {
  CLumivex* player = new (std::nothrow) CLumivex();
  if (!player) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  static_cast<ILumivex*>(player)->AddRef();
  *phr = S_OK;
  return static_cast<scombase::INonDelegatingUnknown*>(player);
}
