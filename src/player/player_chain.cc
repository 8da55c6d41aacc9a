#include "player/player_chain.h"

#include <new>

#include "convert/color_converter.h"
#include "decode/capture_decoder.h"
#include "stream/stream_info.h"

namespace {

bool AllocAllowed(PFN_PlayerAllocGate pfnGate, size_t nBytes) {
  return !pfnGate || pfnGate(nBytes);
}

// A converter to BGRA at width x height behind pSource. Returns its output stream holding the
// only reference on the converter, or null when the converter cannot be allocated.
ICaptureStreamEx* BuildConverter(ICaptureStreamEx* pSource, int32_t nWidth, int32_t nHeight,
                                 PFN_PlayerAllocGate pfnGate) {
  if (!AllocAllowed(pfnGate, sizeof(CColorConverterSourceEx))) return nullptr;
  CColorConverterSourceEx* conv = new (std::nothrow) CColorConverterSourceEx();
  if (!conv) return nullptr;
  // The set-up reference (count 1); the converter lives on through its output stream.
  static_cast<ICaptureStreamEx*>(conv)->AddRef();
  ComRef<ICaptureStreamEx> setup;
  setup.Attach(static_cast<ICaptureStreamEx*>(conv));
  ComRef<ICaptureFilterEx> filter = setup.As<ICaptureFilterEx>(IID_ICaptureFilterEx);
  ComRef<IColorConverterFilter> config = setup.As<IColorConverterFilter>(IID_IColorConverterFilter);
  // Results are not looked at: the converter reports a format it does not know itself, and a
  // missing output stream shows below.
  filter->SetSrcStream(pSource);
  config->SetOutFourCC(FOURCC_BGRA);
  config->SetOutSize(nWidth, nHeight);
  ICaptureStreamEx* out = nullptr;
  filter->GetOutStream(&out);
  return out;  // the set-up references go with the holders
}

}  // namespace

PlayerChain BuildPlayerChain(ComRef<ICaptureStreamEx>* pSource, const StreamInfo& info,
                             PFN_PlayerAllocGate pfnGate) {
  PlayerChain chain;
  const uint32_t fourcc = info.nFourCC;
  if (fourcc == FOURCC_BGRA) {
    chain.bFlipRows = !IsTopDownRows(info);
    chain.pEnd = std::move(*pSource);
    return chain;
  }

  ICaptureStreamEx* end = nullptr;
  if (fourcc == FOURCC_MJPG) {
    // The decoder takes its own reference on the source and initialises it once more.
    if (AllocAllowed(pfnGate, sizeof(CCaptureDecoder)) &&
        FAILED(CreateCaptureDecoder(pSource->Get(), &end)))
      end = nullptr;
  } else {
    end = BuildConverter(pSource->Get(), info.nWidth, info.nHeight, pfnGate);
    chain.bEndSignals = end != nullptr;
  }
  if (!end) return chain;
  // The caller's reference on the source goes; the filter's keeps the source alive.
  pSource->Release();
  chain.pEnd.Attach(end);
  return chain;
}

bool PlayerChainConverts(const StreamInfo& info) {
  if (info.nFourCC == FOURCC_BGRA || info.nFourCC == FOURCC_MJPG) return true;
  return ColorConverterReadsSource(info.nFourCC) &&
         ColorConverterMakesOutput(FOURCC_BGRA, info.nWidth, info.nHeight);
}
