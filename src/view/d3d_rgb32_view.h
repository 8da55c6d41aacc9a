// D3DRGB32View: the view that draws through the GPU renderer library. Each frame is uploaded
// into a renderer surface of the frame's size and drawn from its source rectangle into the
// destination rectangle of a presentation target made for the window, then presented.
//
// Resources: renderer, surface and target are made by AttachWindow and remade when the frame
// size changes (all three), when the window's outer size changes (the target only) and when
// the renderer answers NeedsReset (all three). Every renderer obtained from the create entry
// is given up through the destroy entry exactly once.
//
// When the create entry gives no renderer or the resources can't be made (a window the
// renderer makes no target for included: no such window, a visual that no configuration
// matches, a window another view's target covers), the view holds no renderer, surface or
// target and calls nothing of the renderer's; AttachWindow then returns null, DrawFrame
// returns 0 and tries to make the resources again on a later frame, at most once a second.
//
// Threads: no locks of its own (see RGB32View). The renderer is obtained on the thread that
// calls AttachWindow and then used, and made again when needed, on the drawing thread; the
// renderer library allows that.
#ifndef VIEW_D3D_RGB32_VIEW_H
#define VIEW_D3D_RGB32_VIEW_H

#include <stdint.h>

#include "frame/live_objects.h"
#include "ostrafen/ostrafen.h"
#include "platform/win32.h"
#include "view/ostrafen_binding.h"
#include "view/rgb32_view.h"
#include "view/view_settings.h"

class D3DRGB32View : public RGB32View {
 public:
  // Loads the renderer library (LoadOstrafenLibrary).
  D3DRGB32View();
  // Uses the given entry points; the view frees entries.hModule when it is destroyed.
  explicit D3DRGB32View(const OstrafenEntryPoints& entries);
  // Releases the renderer resources, then frees the renderer library.
  ~D3DRGB32View() override;
  D3DRGB32View(const D3DRGB32View&) = delete;
  D3DRGB32View& operator=(const D3DRGB32View&) = delete;

  void SetNoCrop(int32_t) override {}
  void ReservedA() override {}
  void SetTag(uint64_t tag) override { m_settings.tag = tag; }
  void ReservedB() override {}
  void ReservedC() override {}
  void SetAspectMode(uint32_t mode) override;
  void UpdateLayout() override {}
  HWND GetWindowHandle() override { return m_hWnd; }
  void SetWindowHandle(HWND hWnd) override { m_hWnd = hWnd; }
  HWND AttachWindow(HWND hWnd) override;
  int32_t DrawFrame(BITMAPINFOHEADER* header, const BYTE* pixels, int32_t flip) override;
  int32_t IsReady() override { return 1; }
  void SetAspectRatio(int32_t num, int32_t den) override;
  void SetScale(double scale) override;
  double GetScale() override { return m_settings.layout.scale; }
  void ReservedD() override {}

  // Frames drawn with the clear flag after the renderer is made or the picture's rectangle
  // changes.
  static constexpr int32_t kClearFrames = 4;
  // Shortest time between two attempts to make the resources after one failed.
  static constexpr int64_t kRetryIntervalNS = 1000000000;

 private:
  // Surface first, then the renderer through the destroy entry (its target goes with it).
  void ReleaseResources();
  // Renderer, target and surface for a w x h frame; 1 on success, 0 when anything failed
  // (nothing is held then, and the next attempt waits kRetryIntervalNS).
  int MakeResources(int32_t w, int32_t h);
  // After a failure to make the resources or the target: releases everything and lets the
  // next attempt wait kRetryIntervalNS. Returns 0.
  int GiveUpResources();
  // Whether an attempt to make the resources may be made now.
  bool MayRetry() const;
  void RequestRepaint();

  OstrafenRenderer* m_pRenderer = nullptr;  // owned: given up through m_pfnDestroy
  uint64_t m_hSurface = 0;
  uint64_t m_hTarget = 0;
  // The frame height in it is always even once a frame was drawn.
  ViewSettings m_settings{AspectStretch};
  RECT m_rcDest = {0, 0, 0, 0};
  int32_t m_nClearCountdown = kClearFrames;
  HMODULE m_hLibrary = nullptr;  // owned: FreeLibrary in the destructor
  PFN_Ostrafen_Create m_pfnCreate = nullptr;
  PFN_Ostrafen_Destroy m_pfnDestroy = nullptr;
  int32_t m_nWindowHeight = 100;
  int32_t m_nWindowWidth = 100;
  HWND m_hWnd = nullptr;
  // The last attempt to make the resources failed at m_nFailedAtNS; nothing is held then.
  bool m_bRetryPending = false;
  int64_t m_nFailedAtNS = 0;
  LiveObject m_live{kLiveView};
};

#endif  // VIEW_D3D_RGB32_VIEW_H
