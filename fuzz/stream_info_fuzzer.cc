// libFuzzer target: a source's description (StreamInfo) with any frame rate, size, code and
// row-order mark, through the player's pipeline assembly and a short run of its loop. The source
// publishes one frame that matches the description where that is possible (a packed picture of
// width x height at the code's bytes per pixel, JPEG bytes for MJPG) and any bytes otherwise; the
// player must build a chain or refuse the source, and start, show or skip frames and stop, never
// crash, hang or read outside a buffer.
//
// Input: code index (the table's codes, MJPG, one unknown code), width and height (i32), frame
// rate (f64), row-order mark (u32), property kind (u32), full-picture size (two i32), then the
// frame's bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz_input.h"
#include "fuzz_module.h"
#include "fakes/fake_source.h"
#include "frame/base_services.h"
#include "player/lumivex_player.h"
#include "stream/pixel_format_table.h"

namespace {

int BytesPerPixel(uint32_t code) {
  if (code == FOURCC_RGB) return 3;
  if (code == FOURCC_YUY2 || code == FOURCC_UYVY || code == FOURCC_yuv2 || code == FOURCC_YUV2) return 2;
  return 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareModuleForFuzzing();
  FuzzInput in{data, size};
  const uint8_t pick = in.u8() % (kPixelFormatRows + 2);
  const uint32_t code = pick < kPixelFormatRows ? g_PixelFormatTable[pick].nFourCC
                        : pick == kPixelFormatRows ? FOURCC_MJPG : 0x31313131u;
  FakeSourceConfig cfg = FakeSourceConfig::Of(code, (int32_t)in.u32(), (int32_t)in.u32());
  cfg.dFrameRate = in.f64();
  cfg.nTopDownMark = in.u32();
  cfg.nPropertyKind = in.u32();
  cfg.nOrigWidth = (int32_t)in.u32();
  cfg.nOrigHeight = (int32_t)in.u32();
  cfg.bAutoAdvance = true;
  FakeSource source(cfg);

  // A frame as the description says where it fits in 1 MiB, else the input's bytes as they are.
  const int64_t w = cfg.nWidth, h = cfg.nHeight;
  const bool planar = code == FOURCC_YV12 || code == FOURCC_NV12;
  const bool fits = w > 0 && h > 0 && w <= 4096 && h <= 4096;
  const int64_t bytes = fits ? (planar ? w * h * 3 / 2 : w * h * BytesPerPixel(code)) : -1;
  std::vector<uint8_t> pixels(in.p, in.p + in.n);
  if (code == FOURCC_MJPG || code == 0x31313131u || bytes < 0 || bytes > (1 << 20)) {
    source.PublishCoded(pixels, 1);
  } else {
    pixels.resize((size_t)bytes, 0x80);
    if (planar)
      source.PublishPacked(pixels, (int32_t)w, (int32_t)h, 12, 1);
    else
      source.PublishPacked(pixels, (int32_t)w, (int32_t)h, (uint16_t)(BytesPerPixel(code) * 8), 1);
  }

  CLumivex* player = new CLumivex();
  static_cast<ILumivex*>(player)->AddRef();
  player->SetShowCallback([](void*, int32_t, int32_t, const uint8_t*) {}, nullptr);
  if (player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&source)) == S_OK && player->Start() == S_OK) {
    // Long enough for the worker's start step and a pass or two at a sane rate.
    WaitUntil([&] { return source.CallCount("LockFrame") >= 2; }, 50);
    player->Stop();
  }
  static_cast<ILumivex*>(player)->Release();
  if (source.RefCount() != 1) __builtin_trap();  // a reference on the source left behind
  return 0;
}
