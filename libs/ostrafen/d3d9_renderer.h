// The renderer behind Ostrafen_Create on Windows: a Direct3D 9 device of its own, an
// additional swap chain per target and a texture per surface.
#ifndef OSTRAFEN_D3D9_RENDERER_H
#define OSTRAFEN_D3D9_RENDERER_H

#include <d3d9.h>

#include <vector>

#include "base/com_ref.h"
#include "ostrafen/ostrafen.h"

namespace ostrafen {

class D3d9Renderer final : public OstrafenRenderer {
 public:
  // A renderer with its device made, or null when Direct3D 9 or a device is not available.
  static D3d9Renderer* Create();
  ~D3d9Renderer();

  uint64_t CreateTarget(HWND hWnd, int32_t nWidth, int32_t nHeight, int32_t nBuffers) override;
  int32_t ReleaseTarget(uint64_t target) override;
  uint64_t CreateSurface(int32_t nWidth, int32_t nHeight, int32_t nFormat,
                         const RECT* pRect) override;
  int32_t ReleaseSurface(uint64_t surface) override;
  int32_t FillSurface(uint64_t surface, uint8_t red, uint8_t green, uint8_t blue) override;
  bool NeedsReset() override;
  int32_t UpdateSurface(uint64_t surface, const void* pPixels) override;
  int32_t BeginFrame(uint64_t target, uint8_t bClear, int32_t nReserved) override;
  int32_t DrawSurface(uint64_t surface, float fOpacity, int32_t bFlipped, const RECT* pDst,
                      const RECT* pSrc) override;
  int32_t PresentWindow(HWND hWnd) override;

 private:
  struct Target {
    uint64_t handle;
    HWND window;
    ComRef<IDirect3DSwapChain9> swapChain;
    int32_t width, height;  // the back buffer's size: the window's client size when made
    bool gone;              // the window was found destroyed (and that loss recorded)
  };
  struct Surface {
    uint64_t handle;
    ComRef<IDirect3DTexture9> texture;
    int32_t width, height;
  };

  D3d9Renderer() = default;
  bool MakeDevice();
  // A swap chain whose back buffer has the window's client size (at least 1 x 1), or empty.
  ComRef<IDirect3DSwapChain9> MakeSwapChain(HWND window, int32_t* pWidth, int32_t* pHeight);
  Target* FindTarget(uint64_t handle);
  Surface* FindSurface(uint64_t handle);
  // Records a loss for a failed call when the device reports itself lost.
  void NoteResult(HRESULT hr);
  // Records the loss of a target whose window is gone, once per target; true when it is gone.
  bool WindowGone(Target* t);
  // Ends the scene of a begun frame and sets the device's own back buffer as render target
  // again, so that no swap chain stays referenced by the device.
  void EndFrame();

  ComRef<IDirect3D9> m_d3d;
  ComRef<IDirect3DDevice9> m_device;
  ComRef<IDirect3DSurface9> m_deviceBackBuffer;  // the render target between frames
  UINT m_maxTextureWidth = 0, m_maxTextureHeight = 0;
  bool m_pow2Only = false;  // the device takes only textures with sides of powers of two

  std::vector<Target> m_targets;
  std::vector<Surface> m_surfaces;
  uint64_t m_nextHandle = 1;
  uint64_t m_frameTarget = 0;  // the target of the frame begun and not yet presented
  bool m_inScene = false;      // BeginScene called, EndScene not yet
  bool m_lost = false;         // a loss not yet reported by NeedsReset
  bool m_deviceLost = false;   // the device answered lost when last asked (reported once)
};

}  // namespace ostrafen

#endif  // OSTRAFEN_D3D9_RENDERER_H
