// Pipeline assembly: the one filter that turns the source's frames into BGRA frames of the
// source's own size. "MJPG" gets a decoder, "BGRA" nothing (its rows are reversed by the loop
// unless the stream marks them top row first), every other code a colour converter to BGRA.
//
// Reference ownership afterwards: m_pCaptureStream holds the one reference on the end of the
// chain; each filter holds the one reference on its upstream source that the system keeps;
// the source's other references are the host's. Releasing m_pCaptureStream tears the chain
// down.
#include <new>

#include "convert/color_converter.h"
#include "decode/capture_decoder.h"
#include "frame/base_services.h"
#include "player/lumivex.h"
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

void CLumivex::AssemblePipeline() {
  m_pCaptureStream->GetStreamInfo(&m_StreamInfo);  // result not tested
  const uint32_t fourcc = m_StreamInfo.nFourCC;

  if (fourcc == FOURCC_BGRA) {
    m_bFlipRows = IsTopDownRows(m_StreamInfo) ? 0 : 1;
    m_bPipelineReady = 1;
    return;
  }

  const PFN_PlayerAllocGate gate = m_pfnAllocGate.load();
  ICaptureStreamEx* end = nullptr;
  if (fourcc == FOURCC_MJPG) {
    // The decoder takes its own reference on the source and initialises it once more.
    if (AllocAllowed(gate, sizeof(CCaptureDecoder)) &&
        FAILED(CreateCaptureDecoder(m_pCaptureStream.Get(), &end)))
      end = nullptr;
  } else {
    end = BuildConverter(m_pCaptureStream.Get(), m_StreamInfo.nWidth, m_StreamInfo.nHeight, gate);
  }

  if (!end) {
    // No chain: the player is left without a stream. A direct start and the owner go first,
    // while the source is still held.
    QX_Log(L"Error: [Lumivex] Pipeline Failed to Create Filter fourcc:0x%08x", fourcc);
    StopDirectStream();
    DetachOwnerSource();
    m_pCaptureStream.Release();
    return;
  }
  // The player's reference on the source goes; the filter's keeps the source alive, and with
  // it m_pDirectStream and m_pOwnerSource.
  m_pCaptureStream.Attach(end);
  m_bPipelineReady = 1;
}
