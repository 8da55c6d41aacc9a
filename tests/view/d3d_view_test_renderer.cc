/*
 * Puts a counting layer between a view and the real GPU renderer. The create entry wraps a real
 * renderer, and the wrapper notes counts and arguments in one global record before passing calls
 * on, unless a fault is pending. The destroy entry deletes the wrapper, whose destructor destroys
 * the real renderer. The renderers handed out share that record, which has no lock, so their calls
 * must not overlap.
 */
#include "view/d3d_view_test_renderer.h"

#include "libs/ostrafen_test_support.h"

namespace lvxtest {

namespace {

RendererRecord g_record;

class RecordingRenderer final : public OstrafenRenderer {
 public:
  explicit RecordingRenderer(OstrafenRenderer* real) : m_real(real) {}
  ~RecordingRenderer() { Ostrafen_Destroy(m_real); }

  uint64_t CreateTarget(HWND hWnd, int32_t w, int32_t h, int32_t buffers) override {
    ++g_record.createTargets;
    g_record.targetWidth = w;
    g_record.targetHeight = h;
    g_record.targetBuffers = buffers;
    return m_real->CreateTarget(hWnd, w, h, buffers);
  }
  int32_t ReleaseTarget(uint64_t target) override {
    ++g_record.releaseTargets;
    return m_real->ReleaseTarget(target);
  }
  uint64_t CreateSurface(int32_t w, int32_t h, int32_t format, const RECT* rect) override {
    ++g_record.createSurfaces;
    g_record.surfaceWidth = w;
    g_record.surfaceHeight = h;
    g_record.surfaceFormat = format;
    // A null rectangle is recorded as all -1, which differs from the zeros the record starts with.
    g_record.surfaceRect = rect ? *rect : RECT{-1, -1, -1, -1};
    // With failSurfaces at 2, two calls return 0 without reaching the real renderer and the third
    // goes through; createSurfaces counts all three.
    if (g_record.failSurfaces > 0) {
      --g_record.failSurfaces;
      return 0;
    }
    return m_real->CreateSurface(w, h, format, rect);
  }
  int32_t ReleaseSurface(uint64_t surface) override {
    ++g_record.releaseSurfaces;
    return m_real->ReleaseSurface(surface);
  }
  int32_t FillSurface(uint64_t surface, uint8_t r, uint8_t g, uint8_t b) override {
    ++g_record.fills;
    g_record.fillRgb[0] = r;
    g_record.fillRgb[1] = g;
    g_record.fillRgb[2] = b;
    return m_real->FillSurface(surface, r, g, b);
  }
  bool NeedsReset() override {
    // The real renderer is asked even when its answer is about to be replaced, so an injected
    // reset doesn't skip the real call.
    const bool real = m_real->NeedsReset();
    if (g_record.resetAnswers > 0) {
      --g_record.resetAnswers;
      return true;
    }
    return real;
  }
  int32_t UpdateSurface(uint64_t surface, const void* pixels) override {
    ++g_record.updates;
    return m_real->UpdateSurface(surface, pixels);
  }
  int32_t BeginFrame(uint64_t target, uint8_t clear, int32_t reserved) override {
    ++g_record.begins;
    g_record.clears.push_back(clear);
    return m_real->BeginFrame(target, clear, reserved);
  }
  int32_t DrawSurface(uint64_t surface, float opacity, int32_t flipped, const RECT* dst,
                      const RECT* src) override {
    ++g_record.draws;
    g_record.drawOpacity = opacity;
    g_record.drawFlipped = flipped;
    g_record.drawDst = *dst;
    g_record.drawSrc = *src;
    return m_real->DrawSurface(surface, opacity, flipped, dst, src);
  }
  int32_t PresentWindow(HWND hWnd) override {
    ++g_record.presents;
    return m_real->PresentWindow(hWnd);
  }

 private:
  OstrafenRenderer* m_real;
};

OstrafenRenderer* RecordingCreate() {
  ++g_record.creates;
  if (g_record.failCreates > 0) {
    --g_record.failCreates;
    return nullptr;
  }
  OstrafenRenderer* real = Ostrafen_Create();
  if (!real) return nullptr;
  // Reached only with a real renderer in hand: one injected failure and then one success leave
  // creates at 2 and obtained at 1.
  ++g_record.obtained;
  return new RecordingRenderer(real);
}

void RecordingDestroy(OstrafenRenderer* renderer) {
  ++g_record.destroys;
  // The cast needs a pointer that came from RecordingCreate; deleting through the wrapper's type
  // runs its destructor.
  delete static_cast<RecordingRenderer*>(renderer);
}

}  // namespace

RendererRecord& Record() { return g_record; }

void ResetRecord() { g_record = RendererRecord(); }

OstrafenEntryPoints RecordingEntryPoints() {
  OstrafenEntryPoints entries;
  entries.pfnCreate = RecordingCreate;
  entries.pfnDestroy = RecordingDestroy;
  return entries;
}

}  // namespace lvxtest
