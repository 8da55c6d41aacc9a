/*
 * Generates the host's test frames. Create checks the arguments, Prepare sets up the converter or
 * encoder that the format needs, and Produce draws the pattern for frame n into one BGRA canvas
 * and brings it into the frame's format. Three ways lead from there: JPEG encoding, packing 10-bit
 * RGB by hand, or a single swscale conversion. Canvas, converter and encoder are reused from frame
 * to frame, so calls to Produce must not overlap.
 */
#include "test_source.h"

#include <stdio.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "host_frames.h"
#include "test_pattern.h"

TestSource* TestSource::Create(const HostFormat& fmt, int width, int height, double fps,
                               std::string* error) {
  if (width < 16 || height < 16 || width > 8192 || height > 8192) {
    *error = "the test source's size must lie between 16 x 16 and 8192 x 8192";
    return nullptr;
  }
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(fps > 0 && fps <= 240)) {
    *error = "the test source's frame rate must lie above 0 and at most 240";
    return nullptr;
  }
  // Packed 4:2:2 stores pixels in pairs that share their chroma, so an odd last column would have
  // no partner.
  if (fmt.eShape == HostShape::kPacked422 && width % 2) {
    *error = std::string(fmt.pszName) + " needs an even width";
    return nullptr;
  }
  TestSource* s = new (std::nothrow) TestSource(fmt, width, height, fps);
  if (!s) *error = "out of memory";
  return s;
}

// m_fmt is a reference: the HostFormat passed in must outlive the source.
TestSource::TestSource(const HostFormat& fmt, int width, int height, double fps)
    : HostStream(fmt.nFourCC, width, height, fps), m_fmt(fmt) {}

TestSource::~TestSource() {
  StopProducer();  // before the members the producer uses go
  // The free functions take null, so this also suits a source whose Prepare never ran or gave up
  // half way.
  sws_freeContext(m_pSws);
  av_frame_free(&m_pEncFrame);
  av_packet_free(&m_pPacket);
  avcodec_free_context(&m_pEnc);
}

std::string TestSource::Describe() const {
  char buf[160];
  // Three significant digits: 29.97 fps reads as 30 here.
  snprintf(buf, sizeof buf, "test pattern %s %dx%d at %.3g fps", m_fmt.pszName, Width(),
           Height(), FrameRate());
  return buf;
}

// Returns false at the first step that fails and leaves what was already allocated to the
// destructor.
bool TestSource::Prepare() {
  const int w = Width(), h = Height();
  m_canvas.assign((size_t)w * h * 4, 0);
  if (m_fmt.eShape == HostShape::kCoded) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) return false;
    m_pEnc = avcodec_alloc_context3(codec);
    m_pEncFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_pEnc || !m_pEncFrame || !m_pPacket) return false;
    m_pEnc->width = w;
    m_pEnc->height = h;
    // 4:2:2 at full range, the webcams' form; the planar format with the range marked as
    // JPEG's is the current way to ask for it.
    m_pEnc->pix_fmt = AV_PIX_FMT_YUV422P;
    m_pEnc->color_range = AVCOL_RANGE_JPEG;
    // Rounded to a whole rate, 29.97 to 30. A rate below 0.5 would give 0, which is no valid
    // denominator, so 1 is used.
    const int rate = (int)(FrameRate() + 0.5);
    m_pEnc->time_base = AVRational{1, rate > 0 ? rate : 1};
    // Asks for constant quality instead of a bit rate; FF_QP2LAMBDA scales the quantizer 3 to the
    // units libavcodec expects.
    m_pEnc->flags |= AV_CODEC_FLAG_QSCALE;
    m_pEnc->global_quality = FF_QP2LAMBDA * 3;
    if (avcodec_open2(m_pEnc, codec, nullptr) < 0) return false;
    m_pEncFrame->format = AV_PIX_FMT_YUV422P;
    m_pEncFrame->width = w;
    m_pEncFrame->height = h;
    m_pEncFrame->color_range = AVCOL_RANGE_JPEG;
    if (av_frame_get_buffer(m_pEncFrame, 0) < 0) return false;
    m_pSws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV422P, SWS_BICUBIC,
                            nullptr, nullptr, nullptr);
    if (!m_pSws) return false;
    // BT.601 matrix, full-range output, as JPEG pictures are.
    const int* coeffs = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(m_pSws, coeffs, 1, coeffs, 1, 0, 1 << 16, 1 << 16);
    return true;
  }
  if (m_fmt.eShape == HostShape::kRB10) return true;  // packed by hand
  m_pSws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, m_fmt.ePixFmt, SWS_BICUBIC, nullptr,
                          nullptr, nullptr);
  return m_pSws != nullptr;
}

bool TestSource::EncodeJpeg(HostFrame* frame) {
  // The encoder may still hold a reference to the buffers of the previous picture; this gives the
  // frame its own before they are overwritten.
  if (av_frame_make_writable(m_pEncFrame) < 0) return false;
  const uint8_t* src[4] = {m_canvas.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {Width() * 4, 0, 0, 0};
  sws_scale(m_pSws, src, srcStride, 0, Height(), m_pEncFrame->data, m_pEncFrame->linesize);
  m_pEncFrame->quality = m_pEnc->global_quality;
  if (avcodec_send_frame(m_pEnc, m_pEncFrame) < 0) return false;
  if (avcodec_receive_packet(m_pEnc, m_pPacket) < 0) return false;
  // Must come before the unref, which lets go of the packet's data.
  SetCodedHostFrame(frame, m_pPacket->data, m_pPacket->size);
  av_packet_unref(m_pPacket);
  return true;
}

bool TestSource::Produce(HostFrame* frame, int64_t n) {
  const int w = Width(), h = Height();
  RenderTestPattern(m_canvas.data(), w * 4, w, h, n, FrameRate());
  if (m_fmt.eShape == HostShape::kCoded) return EncodeJpeg(frame);

  // A frame without storage is shaped here; one that comes back with storage keeps its layout and
  // is just overwritten.
  if (frame->storage.empty() && !ShapeHostFrame(frame, m_fmt, w, h)) return false;
  PicturePlanes dst = HostFramePlanes(frame->record, m_fmt);
  if (m_fmt.eShape == HostShape::kRB10) {
    // Each 8-bit component widened to 10 bits (its top bits repeated below it).
    for (int y = 0; y < h; ++y) {
      // The canvas has no row padding, while the target rows advance by their own linesize.
      const uint8_t* s = m_canvas.data() + (size_t)y * w * 4;
      uint32_t* d = reinterpret_cast<uint32_t*>(dst.data[0] + (size_t)y * dst.linesize[0]);
      for (int x = 0; x < w; ++x, s += 4) {
        uint32_t b = s[0], g = s[1], r = s[2];
        // Red goes to bits 20-29, green to 10-19, blue to 0-9; the top two bits stay 0. Repeating
        // the top bits keeps the full range: 255 becomes 1020 + 3 = 1023, and 128 becomes 512 + 2
        // = 514.
        d[x] = ((r << 2 | r >> 6) << 20) | ((g << 2 | g >> 6) << 10) | (b << 2 | b >> 6);
      }
    }
    return true;
  }
  const uint8_t* src[4] = {m_canvas.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {w * 4, 0, 0, 0};
  sws_scale(m_pSws, src, srcStride, 0, h, dst.data, dst.linesize);
  return true;
}
