#include "player/lumivex.h"

#include <new>

#include "frame/base_services.h"
#include "frame/single_lock.h"
#include "player/player_views.h"
#include "view/rgb32_view.h"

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
  // m_csState, then m_csViews, go with the members; the BaseThread teardown comes last and
  // finds no worker.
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
    QX_Log(L"Warn: [Lumivex] SetCaptureStream m_pCaptureStream Init ret:0x%08x", (unsigned)hr);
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

void CLumivex::StopDirectStream() {
  if (!m_pDirectStream) return;
  ComRef<ICaptureStreamControl> control;
  if (SUCCEEDED(m_pDirectStream->QueryInterface(IID_ICaptureStreamControl, control.PutVoid())) &&
      control)
    control->Control(CAPTURE_CMD_STOP, nullptr);
  m_pDirectStream = nullptr;
}

void CLumivex::StopWorker() {
  // The worker takes m_csState only with a stop-aware try, so waiting here while holding it
  // cannot block the worker's start step.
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
  RGB32View* view = CreateDirect3DView();
  HWND attached = view ? view->AttachWindow(hWnd) : nullptr;
  const bool gpu = attached != nullptr;
  if (!attached) {
    delete view;
    view = CreateGdiView();
    if (!view) return E_OUTOFMEMORY;
    view->SetAspectMode(AspectStretch);
    attached = view->AttachWindow(hWnd);
  }
  const HRESULT hr = attached ? S_OK : E_FAIL;
  uint32_t number = 0;
  {
    CSingleLock lock(&m_csViews);
    // The list grows before the view counts, so an allocation failure loses nothing.
    try {
      m_vecViews.push_back(view);
    } catch (...) {
      delete view;
      return E_OUTOFMEMORY;
    }
    number = m_nViewCount++;
  }
  if (pnViewId) *pnViewId = number;
  // Which view a window got, so that a host can see the choice (and a window no view attached
  // to: one that does not exist on the display).
  QX_Log(L"Info: [Lumivex] AddView hWnd:%p %ls number:%u ret:0x%08x", static_cast<void*>(hWnd),
         gpu ? L"GPU view D3DRGB32View" : L"GDI view DibRGB32View", number, (unsigned)hr);
  return hr;
}

HRESULT CLumivex::Start() {
  QX_Log(L"Info: [Lumivex] Start");
  CSingleLock lock(&m_csState);
  if (!m_pCaptureStream) return E_FAIL;
  m_bRunning = 1;
  if (m_bPipelineReady) {
    StartThread();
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
  CSingleLock lock(&m_csViews);
  if (!m_vecViews.empty()) {
    delete m_vecViews.front();
    m_vecViews.erase(m_vecViews.begin());
    --m_nViewCount;
  }
  return S_OK;
}

HRESULT CLumivex::RemoveAllViews() {
  CSingleLock lock(&m_csViews);
  for (RGB32View* view : m_vecViews) delete view;
  m_vecViews.clear();
  m_nViewCount = 0;
  return S_OK;
}

HRESULT CLumivex::SetCallback(LumivexMessageCallback fn, void* pUser) {
  QX_Log(L"Info: [Lumivex] SetCallback");
  CSingleLock lock(&m_csCallbacks);
  m_fnCallback = fn;
  m_pCallbackUserData = pUser;
  return S_OK;
}

HRESULT CLumivex::SetShowCallback(LumivexFrameCallback fn, void* pUser) {
  QX_Log(L"Info: [Lumivex] SetShowCallback");
  CSingleLock lock(&m_csCallbacks);
  m_fnShowCallback = fn;
  m_pShowCallbackUserData = pUser;
  return S_OK;
}

HRESULT CLumivex::SetOrigCallback(LumivexFrameCallback fn, void* pUser) {
  QX_Log(L"Info: [Lumivex] SetOrigCallback");
  CSingleLock lock(&m_csCallbacks);
  m_fnOrigCallback = fn;
  m_pOrigCallbackUserData = pUser;
  return S_OK;
}

HRESULT CLumivex::OnStreamReady() {
  CSingleLock lock(&m_csState);
  if (m_bPipelineReady || !m_pCaptureStream) return E_FAIL;
  AssemblePipeline();
  if (!m_bPipelineReady) return E_FAIL;
  StartThread();
  return S_OK;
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
