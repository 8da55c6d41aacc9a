// libFuzzer target: a colour converter in pull mode converts one source frame whose record the
// input describes (format codes, sizes, bit count, strides, missing planes, crop). A record is
// the producer's word on how much memory its pixels take: biSizeImage bytes for a packed
// picture, stride x height bytes for each plane of a planar one. The harness allocates exactly
// that (so AddressSanitizer sees any read past it) and fills it from the rest of the input;
// everything else in the record may disagree with it and with the stream's description. Every
// input must give a frame or E_FAIL, never a crash or an access outside a buffer.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_module.h"
#include "convert/color_converter.h"
#include "fakes/fake_source.h"
#include "frame/base_services.h"
#include "stream/pixel_format_table.h"

namespace {

uint32_t PickCode(uint8_t b) {
  return b < kPixelFormatRows ? g_PixelFormatTable[b].nFourCC : FOURCC_MJPG;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PrepareModuleForFuzzing();
  FuzzInput in{data, size};
  const uint32_t srcCode = PickCode(in.u8() % (kPixelFormatRows + 1));
  const uint32_t dstCode = PickCode(in.u8() % (kPixelFormatRows + 1));
  const int32_t outW = in.small(70), outH = in.small(70);
  const uint8_t layout = in.u8() % 3;
  const uint8_t flags = in.u8();
  FrameRecord r{};
  r.nFrameType = FRAME_TYPE_PICTURE;
  r.nDataKind = (flags & 1) ? FRAME_DATAKIND_CODED : FRAME_DATAKIND_PICTURE;
  r.nLayout = layout;
  int32_t w = in.small(70), h = in.small(70);
  static const uint16_t kBitCounts[] = {0, 12, 16, 24, 32, 8};
  uint16_t bitCount = kBitCounts[in.u8() % 6];
  int32_t strides[4];
  for (int i = 0; i < 4; ++i) strides[i] = in.small(200);
  RECT crop = {in.small(80), in.small(80), in.small(80), in.small(80)};

  // Pixel memory, filled by repeating the rest of the input.
  const size_t kMaxBytes = 1 << 16;
  // (Copies of growing length: a byte loop over 64 KiB would dominate the run time.)
  auto fill = [&](std::vector<uint8_t>& v) {
    if (v.empty()) return;
    size_t done = std::min(v.size(), in.n ? in.n : (size_t)1);
    if (in.n) memcpy(v.data(), in.p, done);
    else v[0] = 0;
    for (; done < v.size(); done *= 2) memcpy(v.data() + done, v.data(), std::min(done, v.size() - done));
  };
  std::vector<uint8_t> storage;
  if (layout == FRAME_LAYOUT_PACKED) {
    const uint32_t claimed = (flags & 4) ? (uint32_t)(strides[0] + 4) * 97u : (uint32_t)(w * h * 4);
    storage.resize(std::min<size_t>(claimed, kMaxBytes));
    fill(storage);
    r.bmiHeader.biSize = 40;
    r.bmiHeader.biWidth = w;
    r.bmiHeader.biHeight = (flags & 2) ? -h : h;
    r.bmiHeader.biBitCount = bitCount;
    r.bmiHeader.biSizeImage = (DWORD)storage.size();
    r.pBits = (flags & 8) || storage.empty() ? nullptr : storage.data();
  } else {
    r.nPlaneWidth = w;
    r.nPlaneHeight = h;
    size_t sizes[4] = {0, 0, 0, 0}, total = 0;
    for (int i = 0; i < 4; ++i) {
      r.nStride[i] = strides[i];
      const bool present = !(flags & (16 << i)) && strides[i] > 0 && h > 0;
      sizes[i] = present ? (size_t)strides[i] * (size_t)h : 0;
      total += sizes[i];
    }
    // A 4:2:0 source given as one block (no chroma planes) holds its chroma after the luma in
    // the standard arrangement, with the record's chroma stride or the standard one.
    const bool twoPlanes = srcCode == FOURCC_NV12, threePlanes = srcCode == FOURCC_YV12;
    if ((twoPlanes || threePlanes) && sizes[0] && !sizes[1] && !sizes[2] && w > 0) {
      const int64_t cw = (w + 1) / 2, rowBytes = twoPlanes ? 2 * cw : cw;
      int64_t cs = strides[1] > 0 ? strides[1]
                                  : (twoPlanes ? std::max<int64_t>(strides[0], rowBytes)
                                               : (strides[0] + 1) / 2);
      cs = std::max<int64_t>(cs, 0);
      sizes[0] += (size_t)(cs * ((h + 1) / 2) * (twoPlanes ? 1 : 2));
      total = sizes[0] + sizes[3];
    }
    if (total <= kMaxBytes) {
      storage.resize(total);
      fill(storage);
      size_t at = 0;
      for (int i = 0; i < 4; ++i) {
        r.pPlane[i] = sizes[i] ? storage.data() + at : nullptr;
        at += sizes[i];
      }
    }
  }
  r.nSequence = 1;

  FakeSourceConfig cfg = FakeSourceConfig::Of(srcCode, w, h);
  cfg.nPropertyKind = (flags & 0x80) ? CAPTURE_PROPERTY_KIND_ROW_MARK : 0;
  FakeSource source(cfg);
  source.PublishRecord(r, std::move(storage));

  auto* conv = new CColorConverterSourceEx();
  conv->AddRef();
  conv->SetSrcStream(&source);
  conv->SetOutFourCC(dstCode);
  conv->SetOutSize(outW, outH);
  conv->SetCropRect(&crop);
  conv->Control(CAPTURE_CMD_PACED_PULL, nullptr);
  conv->Start();
  FrameRecord* f = nullptr;
  conv->LockFrame(&f);
  conv->UnlockFrame(f);
  conv->Release();
  return 0;
}
