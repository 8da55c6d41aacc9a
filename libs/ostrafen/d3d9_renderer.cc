// Direct3D 9 renderer: one windowed device per renderer whose own swap chain is never shown,
// an additional swap chain per target window, a managed A8R8G8B8 texture per surface, and
// a pre-transformed textured quad per DrawSurface.
#include "ostrafen/d3d9_renderer.h"

#include <string.h>

#include <memory>
#include <new>

#include "ostrafen/software_renderer.h"

namespace ostrafen {

namespace {

// A vertex in window pixels (pre-transformed: no vertex processing) with texture coordinates.
struct QuadVertex {
  float x, y, z, rhw;
  float u, v;
};
constexpr DWORD kQuadFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

bool IsPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// The client size of a window, at least 1 x 1 (a swap chain needs some area).
void ClientSize(HWND window, int32_t* pWidth, int32_t* pHeight) {
  RECT client = {0, 0, 0, 0};
  GetClientRect(window, &client);
  *pWidth = client.right - client.left > 0 ? client.right - client.left : 1;
  *pHeight = client.bottom - client.top > 0 ? client.bottom - client.top : 1;
}

}  // namespace

D3d9Renderer* D3d9Renderer::Create() {
  if (SoftwareRendererRefusedBefore()) return nullptr;
  std::unique_ptr<D3d9Renderer> renderer(new (std::nothrow) D3d9Renderer());
  if (!renderer || !renderer->MakeDevice()) return nullptr;
  return renderer.release();
}

bool D3d9Renderer::MakeDevice() {
  m_d3d.Attach(Direct3DCreate9(D3D_SDK_VERSION));
  if (!m_d3d) return false;
  // Windows' software adapter (or a software rasterizer under another name) is no GPU.
  D3DADAPTER_IDENTIFIER9 adapter = {};
  if (SUCCEEDED(m_d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &adapter)) &&
      (IsBasicRenderDriver(adapter.VendorId, adapter.DeviceId) ||
       IsSoftwareRasterizerName(adapter.Description)) &&
      !SoftwareRendererAllowed()) {
    NoteSoftwareRendererRefused(adapter.Description);
    return false;
  }
  // The device belongs to no window of ours: a renderer is made on one thread and used on
  // another, and a window would die with the thread that made it. The desktop window is the
  // focus window and the device window of the device's own swap chain, which is never
  // presented; every target is an additional swap chain of its own window.
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = 1;
  pp.BackBufferHeight = 1;
  pp.BackBufferFormat = D3DFMT_UNKNOWN;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = GetDesktopWindow();
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  // Multithreaded: the device is used on other threads than its own (one at a time).
  // FPU-preserving: the callers' floating-point state stays theirs. Software vertex
  // processing suffices: the quads are pre-transformed, no vertex is processed.
  const DWORD flags =
      D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE | D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  if (FAILED(m_d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, GetDesktopWindow(), flags,
                                 &pp, m_device.Put())))
    return false;
  if (FAILED(m_device->GetRenderTarget(0, m_deviceBackBuffer.Put()))) return false;

  D3DCAPS9 caps = {};
  if (FAILED(m_device->GetDeviceCaps(&caps))) return false;
  m_maxTextureWidth = caps.MaxTextureWidth;
  m_maxTextureHeight = caps.MaxTextureHeight;
  m_pow2Only = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) &&
               !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);

  // The fixed state of every draw: colour from the texture, alpha (the opacity) from the
  // texture factor, bilinear filtering without mip levels, clamped at the edges.
  IDirect3DDevice9* d = m_device.Get();
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  return SUCCEEDED(d->SetFVF(kQuadFvf));
}

D3d9Renderer::~D3d9Renderer() {
  EndFrame();
  // Textures and swap chains go before the device that made them.
  m_surfaces.clear();
  m_targets.clear();
  m_deviceBackBuffer.Release();
  m_device.Release();
  m_d3d.Release();
}

D3d9Renderer::Target* D3d9Renderer::FindTarget(uint64_t handle) {
  for (Target& t : m_targets)
    if (handle != 0 && t.handle == handle) return &t;
  return nullptr;
}

D3d9Renderer::Surface* D3d9Renderer::FindSurface(uint64_t handle) {
  for (Surface& s : m_surfaces)
    if (handle != 0 && s.handle == handle) return &s;
  return nullptr;
}

void D3d9Renderer::NoteResult(HRESULT hr) {
  if (hr == D3DERR_DEVICELOST || hr == D3DERR_DEVICENOTRESET || hr == D3DERR_DRIVERINTERNALERROR)
    m_lost = true;
}

bool D3d9Renderer::WindowGone(Target* t) {
  if (t->gone) return true;
  if (IsWindow(t->window)) return false;
  t->gone = true;
  m_lost = true;
  return true;
}

bool D3d9Renderer::NeedsReset() {
  // A lost device stays lost until it is reset, which this renderer never does: the loss is
  // reported once, when first seen.
  const bool deviceLost = FAILED(m_device->TestCooperativeLevel());
  if (deviceLost && !m_deviceLost) m_lost = true;
  m_deviceLost = deviceLost;
  for (Target& t : m_targets) WindowGone(&t);
  const bool lost = m_lost;
  m_lost = false;
  return lost;
}

ComRef<IDirect3DSwapChain9> D3d9Renderer::MakeSwapChain(HWND window, int32_t* pWidth,
                                                        int32_t* pHeight) {
  ClientSize(window, pWidth, pHeight);
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = (UINT)*pWidth;
  pp.BackBufferHeight = (UINT)*pHeight;
  pp.BackBufferFormat = D3DFMT_UNKNOWN;
  pp.BackBufferCount = 1;
  // Copy: the back buffer keeps its picture after a present, so that what a frame without
  // the clear flag does not cover still shows the earlier frames.
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.hDeviceWindow = window;
  pp.Windowed = TRUE;
  // Frames are paced by the caller; several windows drawn in turn must not each wait for the
  // display's refresh.
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  ComRef<IDirect3DSwapChain9> swapChain;
  const HRESULT hr = m_device->CreateAdditionalSwapChain(&pp, swapChain.Put());
  if (FAILED(hr)) {
    NoteResult(hr);
    swapChain.Release();
  }
  return swapChain;
}

uint64_t D3d9Renderer::CreateTarget(HWND hWnd, int32_t, int32_t, int32_t nBuffers) {
  if (!hWnd || nBuffers < 1 || !IsWindow(hWnd)) return 0;
  int32_t width = 0, height = 0;
  ComRef<IDirect3DSwapChain9> swapChain = MakeSwapChain(hWnd, &width, &height);
  if (!swapChain) return 0;
  try {
    m_targets.push_back(Target{m_nextHandle, hWnd, swapChain, width, height, false});
  } catch (...) {
    return 0;
  }
  return m_nextHandle++;
}

int32_t D3d9Renderer::ReleaseTarget(uint64_t handle) {
  Target* t = FindTarget(handle);
  if (!t) return -1;
  if (m_frameTarget == handle) EndFrame();
  m_targets.erase(m_targets.begin() + (t - m_targets.data()));
  return 0;
}

uint64_t D3d9Renderer::CreateSurface(int32_t nWidth, int32_t nHeight, int32_t nFormat,
                                     const RECT* pRect) {
  if (nFormat != kOstrafenFormatBGRA32 || nWidth <= 0 || nHeight <= 0 ||
      (UINT)nWidth > m_maxTextureWidth || (UINT)nHeight > m_maxTextureHeight ||
      (m_pow2Only && !(IsPowerOfTwo(nWidth) && IsPowerOfTwo(nHeight))))
    return 0;
  if (pRect && (pRect->left < 0 || pRect->top < 0 || pRect->right > nWidth ||
                pRect->bottom > nHeight || pRect->left > pRect->right || pRect->top > pRect->bottom))
    return 0;
  // A8R8G8B8 is, in memory, the blue, green, red, alpha bytes of the surface format.
  ComRef<IDirect3DTexture9> texture;
  const HRESULT hr = m_device->CreateTexture((UINT)nWidth, (UINT)nHeight, 1, 0, D3DFMT_A8R8G8B8,
                                             D3DPOOL_MANAGED, texture.Put(), nullptr);
  if (FAILED(hr)) {
    NoteResult(hr);
    return 0;
  }
  try {
    m_surfaces.push_back(Surface{m_nextHandle, texture, nWidth, nHeight});
  } catch (...) {
    return 0;
  }
  return m_nextHandle++;
}

int32_t D3d9Renderer::ReleaseSurface(uint64_t handle) {
  Surface* s = FindSurface(handle);
  if (!s) return -1;
  m_surfaces.erase(m_surfaces.begin() + (s - m_surfaces.data()));
  return 0;
}

int32_t D3d9Renderer::FillSurface(uint64_t handle, uint8_t red, uint8_t green, uint8_t blue) {
  Surface* s = FindSurface(handle);
  if (!s) return -1;
  D3DLOCKED_RECT locked;
  const HRESULT hr = s->texture->LockRect(0, &locked, nullptr, 0);
  if (FAILED(hr)) {
    NoteResult(hr);
    return -1;
  }
  const uint32_t pixel = 0xFF000000u | (uint32_t)red << 16 | (uint32_t)green << 8 | blue;
  for (int32_t y = 0; y < s->height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) +
                                                (ptrdiff_t)y * locked.Pitch);
    for (int32_t x = 0; x < s->width; ++x) row[x] = pixel;
  }
  s->texture->UnlockRect(0);
  return 0;
}

int32_t D3d9Renderer::UpdateSurface(uint64_t handle, const void* pPixels) {
  Surface* s = FindSurface(handle);
  if (!s || !pPixels) return -1;
  D3DLOCKED_RECT locked;
  const HRESULT hr = s->texture->LockRect(0, &locked, nullptr, 0);
  if (FAILED(hr)) {
    NoteResult(hr);
    return -1;
  }
  // Row by row: the texture's rows may be padded (its pitch), the frame's are packed.
  const size_t rowBytes = (size_t)s->width * 4;
  const uint8_t* from = static_cast<const uint8_t*>(pPixels);
  for (int32_t y = 0; y < s->height; ++y)
    memcpy(static_cast<uint8_t*>(locked.pBits) + (ptrdiff_t)y * locked.Pitch,
           from + (size_t)y * rowBytes, rowBytes);
  s->texture->UnlockRect(0);
  return 0;
}

void D3d9Renderer::EndFrame() {
  if (m_inScene) m_device->EndScene();
  m_inScene = false;
  m_frameTarget = 0;
  m_device->SetRenderTarget(0, m_deviceBackBuffer.Get());
}

int32_t D3d9Renderer::BeginFrame(uint64_t handle, uint8_t bClear, int32_t) {
  EndFrame();
  Target* t = FindTarget(handle);
  if (!t || WindowGone(t)) return -1;
  // The back buffer follows the window's present client size.
  int32_t width = 0, height = 0;
  ClientSize(t->window, &width, &height);
  if (width != t->width || height != t->height) {
    t->swapChain.Release();
    t->swapChain = MakeSwapChain(t->window, &t->width, &t->height);
  }
  if (!t->swapChain) return -1;
  ComRef<IDirect3DSurface9> backBuffer;
  HRESULT hr = t->swapChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, backBuffer.Put());
  if (SUCCEEDED(hr)) hr = m_device->SetRenderTarget(0, backBuffer.Get());  // viewport: all of it
  if (SUCCEEDED(hr) && bClear)
    hr = m_device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
  if (SUCCEEDED(hr)) hr = m_device->BeginScene();
  if (FAILED(hr)) {
    NoteResult(hr);
    EndFrame();
    return -1;
  }
  m_inScene = true;
  m_frameTarget = handle;
  return 0;
}

int32_t D3d9Renderer::DrawSurface(uint64_t handle, float fOpacity, int32_t bFlipped,
                                  const RECT* pDst, const RECT* pSrc) {
  Surface* s = FindSurface(handle);
  Target* t = FindTarget(m_frameTarget);
  if (!s || !t || !pDst || !pSrc) return -1;
  // The source rectangle, clipped to the surface.
  const float sl = (float)(pSrc->left < 0 ? 0 : pSrc->left);
  const float st = (float)(pSrc->top < 0 ? 0 : pSrc->top);
  const float sr = (float)(pSrc->right > s->width ? s->width : pSrc->right);
  const float sb = (float)(pSrc->bottom > s->height ? s->height : pSrc->bottom);
  if (sr <= sl || sb <= st || pDst->right <= pDst->left || pDst->bottom <= pDst->top ||
      !(fOpacity > 0.0f))
    return 0;

  // The back buffer has the client size, so client pixels are back buffer pixels. Direct3D 9
  // puts pixel centres at whole coordinates: the quad's edges lie half a pixel before them.
  const float x0 = (float)pDst->left - 0.5f, x1 = (float)pDst->right - 0.5f;
  const float y0 = (float)pDst->top - 0.5f, y1 = (float)pDst->bottom - 0.5f;
  // Texture row 0 is the first row of the buffer: the picture's top row when flipped and its
  // bottom row otherwise.
  const float u0 = sl / (float)s->width, u1 = sr / (float)s->width;
  float v0 = st / (float)s->height, v1 = sb / (float)s->height;
  if (!bFlipped) {
    v0 = 1.0f - v0;
    v1 = 1.0f - v1;
  }
  const QuadVertex quad[4] = {{x0, y0, 0.0f, 1.0f, u0, v0},
                              {x1, y0, 0.0f, 1.0f, u1, v0},
                              {x0, y1, 0.0f, 1.0f, u0, v1},
                              {x1, y1, 0.0f, 1.0f, u1, v1}};

  const float opacity = fOpacity < 1.0f ? fOpacity : 1.0f;
  const DWORD alpha = (DWORD)(opacity * 255.0f + 0.5f);
  m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, opacity < 1.0f ? TRUE : FALSE);
  m_device->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(alpha, 255, 255, 255));
  m_device->SetTexture(0, s->texture.Get());
  const HRESULT hr = m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(QuadVertex));
  m_device->SetTexture(0, nullptr);
  if (FAILED(hr)) {
    NoteResult(hr);
    return -1;
  }
  return 0;
}

int32_t D3d9Renderer::PresentWindow(HWND hWnd) {
  Target* t = FindTarget(m_frameTarget);
  EndFrame();
  if (!t || t->window != hWnd || WindowGone(t)) return -1;
  const HRESULT hr = t->swapChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
  if (FAILED(hr)) {
    NoteResult(hr);
    return -1;
  }
  return WindowGone(t) ? -1 : 0;
}

}  // namespace ostrafen
