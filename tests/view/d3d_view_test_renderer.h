// Entry points for the Direct3D view tests: they hand out the real GPU renderer wrapped in a
// recorder that counts each operation, keeps the arguments the view passed, and can make the
// create entry give no renderer, CreateSurface fail, or NeedsReset answer true.
//
// Threads: a test configures and reads the record while no view is drawing (before starting a
// drawing thread and after joining it); the views call it from one thread at a time.
#ifndef TESTS_VIEW_D3D_VIEW_TEST_RENDERER_H
#define TESTS_VIEW_D3D_VIEW_TEST_RENDERER_H

#include <vector>

#include "ostrafen/ostrafen.h"
#include "view/ostrafen_binding.h"

namespace lvxtest {

struct RendererRecord {
  // Calls of the entry points and of the renderers' operations.
  int creates = 0, obtained = 0, destroys = 0;  // obtained: creates that gave a renderer
  int createTargets = 0, releaseTargets = 0, createSurfaces = 0, releaseSurfaces = 0;
  int fills = 0, updates = 0, begins = 0, draws = 0, presents = 0;
  // The arguments of the latest calls.
  int32_t targetWidth = 0, targetHeight = 0, targetBuffers = 0;
  int32_t surfaceWidth = 0, surfaceHeight = 0, surfaceFormat = 0;
  RECT surfaceRect = {}, drawDst = {}, drawSrc = {};
  float drawOpacity = 0.0f;
  int32_t drawFlipped = -1;
  uint8_t fillRgb[3] = {};
  std::vector<int> clears;  // the clear flag of each BeginFrame
  // Faults to inject: that many coming calls give no renderer, fail, or answer true.
  int failCreates = 0, failSurfaces = 0, resetAnswers = 0;
};

// The record of every renderer the entry points below hand out.
RendererRecord& Record();
// Clears the record.
void ResetRecord();
// Ostrafen_Create and Ostrafen_Destroy of the real library, through the recorder (no module).
OstrafenEntryPoints RecordingEntryPoints();

}  // namespace lvxtest

#endif  // TESTS_VIEW_D3D_VIEW_TEST_RENDERER_H
