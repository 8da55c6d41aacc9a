// libFuzzer target: each input is one coded frame handed to the MJPEG decoder through a fake
// source. The decoder must answer every input with a frame or E_FAIL, never crash or read
// outside a buffer, and go on decoding good frames afterwards.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz_module.h"
#include "decode/capture_decoder.h"
#include "fakes/fake_source.h"
#include "fakes/mjpeg_test_encoder.h"
#include "frame/base_services.h"

namespace {

struct Harness {
  FakeSource source;
  ICaptureStreamEx* decoder = nullptr;
  std::vector<uint8_t> good;
  int64_t seq = 0;

  Harness() : source(FakeSourceConfig::Of(FOURCC_MJPG, 64, 48)) {
    PrepareModuleForFuzzing();
    CreateCaptureDecoder(&source, &decoder);
    const std::vector<uint8_t> pattern = MakeColourPattern(64, 48);
    good = EncodeTestJpeg(pattern.data(), 64, 48, 64 * 4, AV_PIX_FMT_BGRA, JpegChroma::k422, 4);
  }
  // Hands one coded frame to the decoder; true when a picture came out.
  bool Decode(std::vector<uint8_t> bytes) {
    source.PublishCoded(std::move(bytes), ++seq);
    FrameRecord* f = nullptr;
    const HRESULT hr = decoder->LockFrame(&f);
    const bool ok = hr == S_OK && f && f->pBits && f->bmiHeader.biWidth > 0;
    decoder->UnlockFrame(f);
    return ok;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness();  // lives for the whole run
  h->Decode(std::vector<uint8_t>(data, data + size));
  // Whatever came before, good pictures decode again: at most one may be taken up by what
  // the bad input left in the codec.
  if (!h->Decode(h->good) && !h->Decode(h->good)) __builtin_trap();
  return 0;
}
