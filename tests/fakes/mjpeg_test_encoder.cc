#include "fakes/mjpeg_test_encoder.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#if LVX_TEST_HAVE_JPEGLIB
#include <stdio.h>  // jpeglib.h needs FILE

#include <jpeglib.h>
#endif

namespace {

// The bars of the top half, blue, green, red.
const uint8_t kBarsBgr[8][3] = {
    {255, 255, 255},  // white
    {0, 255, 255},    // yellow
    {255, 255, 0},    // cyan
    {0, 255, 0},      // green
    {255, 0, 255},    // magenta
    {0, 0, 255},      // red
    {255, 0, 0},      // blue
    {0, 0, 0},        // black
};

// The ramp between two bars, as a fraction of a bar's width, and the band over which the bars
// blend into the gradients, as a fraction of the height. Chroma changes over many samples, so
// decoders that place or filter chroma a little differently still agree closely.
constexpr double kRampFraction = 0.5;
constexpr double kBandFraction = 0.125;

// JPEG markers that the table stripper looks at.
constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kMarkerSoi = 0xD8;
constexpr uint8_t kMarkerDht = 0xC4;
constexpr uint8_t kMarkerSos = 0xDA;
constexpr uint8_t kMarkerSof0 = 0xC0;
constexpr uint8_t kMarkerApp0 = 0xE0;
constexpr uint8_t kMarkerApp14 = 0xEE;

// Releases what EncodeTestJpeg allocates, on every path out of it.
struct EncoderParts {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~EncoderParts() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }
};

}  // namespace

std::vector<uint8_t> MakeColourPattern(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  std::vector<uint8_t> px((size_t)width * height * 4);
  const double barWidth = width / 8.0;
  const double ramp = barWidth * kRampFraction;
  const double middle = height / 2.0;
  const double band = height * kBandFraction;
  for (int y = 0; y < height; ++y) {
    const double yc = y + 0.5;
    // Weight of the gradients: 0 above the band around the middle, 1 below it.
    const double lower = std::min(1.0, std::max(0.0, (yc - (middle - band / 2)) / band));
    const double gy = height > 1 ? (double)y / (height - 1) : 0.0;
    for (int x = 0; x < width; ++x) {
      const double xc = x + 0.5;
      // Bar k spans [k * barWidth, (k + 1) * barWidth); a linear ramp of `ramp` pixels is
      // centred on each inner boundary.
      const int bar = std::min(7, (int)(xc / barWidth));
      int from = bar, to = bar;
      double t = 0.0;
      const double leftEdge = bar * barWidth, rightEdge = (bar + 1) * barWidth;
      if (bar > 0 && xc - leftEdge < ramp / 2) {
        from = bar - 1;
        t = (xc - (leftEdge - ramp / 2)) / ramp;
      } else if (bar < 7 && rightEdge - xc < ramp / 2) {
        to = bar + 1;
        t = (xc - (rightEdge - ramp / 2)) / ramp;
      }
      const double gx = width > 1 ? (double)x / (width - 1) : 0.0;
      const double gradient[3] = {255.0 * gx, 255.0 * gy, 255.0 * (1.0 - gx)};
      uint8_t* p = &px[((size_t)y * width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const double barValue = kBarsBgr[from][c] * (1.0 - t) + kBarsBgr[to][c] * t;
        p[c] = (uint8_t)lround(barValue * (1.0 - lower) + gradient[c] * lower);
      }
      p[3] = 255;
    }
  }
  return px;
}

namespace {

// EncodeTestJpeg's work; with bRgb the three planes hold red, green and blue instead of Y, Cb
// and Cr (green and blue subsampled as chroma would be).
std::vector<uint8_t> EncodeSamples(const uint8_t* pixels, int width, int height, int stride,
                                   AVPixelFormat format, JpegChroma chroma, int qscale,
                                   bool bStandardTables, bool bRgb) {
  if (!pixels || width <= 0 || height <= 0 || qscale < 1 || qscale > 31) return {};
  int bytesPerPixel, iRed, iGreen, iBlue;
  switch (format) {
    case AV_PIX_FMT_BGRA: bytesPerPixel = 4; iBlue = 0; iGreen = 1; iRed = 2; break;
    case AV_PIX_FMT_RGBA: bytesPerPixel = 4; iRed = 0; iGreen = 1; iBlue = 2; break;
    case AV_PIX_FMT_BGR24: bytesPerPixel = 3; iBlue = 0; iGreen = 1; iRed = 2; break;
    case AV_PIX_FMT_RGB24: bytesPerPixel = 3; iRed = 0; iGreen = 1; iBlue = 2; break;
    default: return {};
  }
  if (std::abs(stride) < width * bytesPerPixel) return {};
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return {};
  EncoderParts e;
  e.ctx = avcodec_alloc_context3(codec);
  e.frame = av_frame_alloc();
  e.packet = av_packet_alloc();
  if (!e.ctx || !e.frame || !e.packet) return {};

  const bool b420 = chroma == JpegChroma::k420;
  const bool b444 = chroma == JpegChroma::k444;
  const AVPixelFormat codedFormat = b420   ? AV_PIX_FMT_YUVJ420P
                                    : b444 ? AV_PIX_FMT_YUVJ444P
                                           : AV_PIX_FMT_YUVJ422P;
  e.ctx->width = width;
  e.ctx->height = height;
  e.ctx->pix_fmt = codedFormat;
  e.ctx->color_range = AVCOL_RANGE_JPEG;
  e.ctx->time_base = AVRational{1, 30};
  e.ctx->flags |= AV_CODEC_FLAG_QSCALE;
  e.ctx->global_quality = FF_QP2LAMBDA * qscale;
  e.ctx->qmin = 1;
  e.ctx->qmax = 31;
  e.ctx->thread_count = 1;
  if (av_opt_set(e.ctx->priv_data, "huffman", bStandardTables ? "default" : "optimal", 0) < 0)
    return {};
  if (avcodec_open2(e.ctx, codec, nullptr) < 0) return {};

  e.frame->width = width;
  e.frame->height = height;
  e.frame->format = codedFormat;
  e.frame->color_range = AVCOL_RANGE_JPEG;
  if (av_frame_get_buffer(e.frame, 0) < 0) return {};

  // Full-range BT.601 (JFIF) by the formulas, not by libswscale, so that the pictures do not
  // share a converter with the decoders under test. Each chroma sample is the mean of the
  // 2 x 1 (4:2:2) or 2 x 2 (4:2:0) pixels it covers; at an odd right or bottom edge it covers
  // the one column or row that is there.
  auto rgb = [&](int x, int y, double* r, double* g, double* b) {
    const uint8_t* p = pixels + (ptrdiff_t)y * stride + (ptrdiff_t)x * bytesPerPixel;
    *r = p[iRed];
    *g = p[iGreen];
    *b = p[iBlue];
  };
  auto clip = [](double v) { return (uint8_t)std::min(255L, std::max(0L, lround(v))); };
  for (int y = 0; y < height; ++y) {
    uint8_t* luma = e.frame->data[0] + (size_t)y * e.frame->linesize[0];
    for (int x = 0; x < width; ++x) {
      double r, g, b;
      rgb(x, y, &r, &g, &b);
      luma[x] = bRgb ? clip(r) : clip(0.299 * r + 0.587 * g + 0.114 * b);
    }
  }
  const int columnsPerSample = b444 ? 1 : 2;
  const int chromaWidth = (width + columnsPerSample - 1) / columnsPerSample;
  const int chromaHeight = b420 ? (height + 1) / 2 : height;
  const int rowsPerSample = b420 ? 2 : 1;
  for (int cy = 0; cy < chromaHeight; ++cy) {
    uint8_t* cb = e.frame->data[1] + (size_t)cy * e.frame->linesize[1];
    uint8_t* cr = e.frame->data[2] + (size_t)cy * e.frame->linesize[2];
    for (int cx = 0; cx < chromaWidth; ++cx) {
      double sr = 0, sg = 0, sb = 0;
      int n = 0;
      for (int y = cy * rowsPerSample; y < std::min(height, (cy + 1) * rowsPerSample); ++y) {
        for (int x = cx * columnsPerSample;
             x < std::min(width, (cx + 1) * columnsPerSample); ++x) {
          double r, g, b;
          rgb(x, y, &r, &g, &b);
          sr += r;
          sg += g;
          sb += b;
          ++n;
        }
      }
      sr /= n;
      sg /= n;
      sb /= n;
      cb[cx] = bRgb ? clip(sg) : clip(128.0 - 0.168736 * sr - 0.331264 * sg + 0.5 * sb);
      cr[cx] = bRgb ? clip(sb) : clip(128.0 + 0.5 * sr - 0.418688 * sg - 0.081312 * sb);
    }
  }

  e.frame->quality = e.ctx->global_quality;
  e.frame->pts = 0;
  if (avcodec_send_frame(e.ctx, e.frame) < 0) return {};
  if (avcodec_receive_packet(e.ctx, e.packet) < 0) return {};
  return std::vector<uint8_t>(e.packet->data, e.packet->data + e.packet->size);
}

}  // namespace

std::vector<uint8_t> EncodeTestJpeg(const uint8_t* pixels, int width, int height, int stride,
                                    AVPixelFormat format, JpegChroma chroma, int qscale,
                                    bool bStandardTables) {
  return EncodeSamples(pixels, width, height, stride, format, chroma, qscale, bStandardTables,
                       false);
}

std::vector<uint8_t> EncodeRgbCodedTestJpeg(const uint8_t* pixels, int width, int height,
                                            int stride, AVPixelFormat format, JpegChroma chroma,
                                            int qscale, RgbMark mark) {
  std::vector<uint8_t> jpeg =
      EncodeSamples(pixels, width, height, stride, format, chroma, qscale, true, true);
  if (jpeg.size() < 4) return {};
  // The header segments, rebuilt: the JFIF segment (which would say YCbCr) left out, the
  // Adobe segment put first or the components renamed in the frame and scan headers.
  std::vector<uint8_t> out = {kMarkerPrefix, kMarkerSoi};
  if (mark == RgbMark::kAdobeTransform0)
    out.insert(out.end(), {kMarkerPrefix, kMarkerApp14, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00,
                           0x64, 0x00, 0x00, 0x00, 0x00, 0x00});
  size_t at = 2;
  for (;;) {
    if (at + 4 > jpeg.size() || jpeg[at] != kMarkerPrefix) return {};
    const uint8_t marker = jpeg[at + 1];
    const size_t end = at + 2 + (((size_t)jpeg[at + 2] << 8) | jpeg[at + 3]);
    if (end > jpeg.size()) return {};
    std::vector<uint8_t> seg(jpeg.begin() + at, jpeg.begin() + end);
    if (mark == RgbMark::kComponentIds && marker == kMarkerSof0 && seg.size() >= 19) {
      for (int i = 0; i < 3; ++i) seg[10 + 3 * i] = (uint8_t)"RGB"[i];
    }
    if (mark == RgbMark::kComponentIds && marker == kMarkerSos && seg.size() >= 11) {
      for (int i = 0; i < 3; ++i) seg[5 + 2 * i] = (uint8_t)"RGB"[i];
    }
    if (marker != kMarkerApp0) out.insert(out.end(), seg.begin(), seg.end());
    if (marker == kMarkerSos) {
      out.insert(out.end(), jpeg.begin() + end, jpeg.end());
      return out;
    }
    at = end;
  }
}

std::vector<uint8_t> StripHuffmanTables(const std::vector<uint8_t>& jpeg) {
  if (jpeg.size() < 2 || jpeg[0] != kMarkerPrefix || jpeg[1] != kMarkerSoi) return {};
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  size_t at = 2;
  for (;;) {
    // A marker may be preceded by fill bytes 0xFF.
    size_t m = at;
    while (m < jpeg.size() && jpeg[m] == kMarkerPrefix) ++m;
    if (m == at || m >= jpeg.size()) return {};
    const uint8_t marker = jpeg[m];
    if (marker == kMarkerSos) break;
    if (m + 2 >= jpeg.size()) return {};
    const size_t length = ((size_t)jpeg[m + 1] << 8) | jpeg[m + 2];  // includes itself
    const size_t end = m + 1 + length;
    if (length < 2 || end > jpeg.size()) return {};
    if (marker != kMarkerDht) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + end);
    at = end;
  }
  out.insert(out.end(), jpeg.begin() + at, jpeg.end());
  return out;
}

double PsnrBgr(const uint8_t* a, const uint8_t* b, int width, int height) {
  double sum = 0.0;
  const size_t pixels = (size_t)width * height;
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double d = (double)a[i * 4 + c] - (double)b[i * 4 + c];
      sum += d * d;
    }
  }
  if (sum == 0.0) return std::numeric_limits<double>::infinity();
  const double mse = sum / (double)(pixels * 3);
  return 10.0 * log10(255.0 * 255.0 / mse);
}

namespace {

// Writes Huffman codes and raw bits MSB first, with a 0x00 after every 0xFF byte of the scan.
class ScanBitWriter {
 public:
  explicit ScanBitWriter(std::vector<uint8_t>* pOut) : m_pOut(pOut) {}
  void Put(uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      m_byte = (uint8_t)((m_byte << 1) | ((bits >> i) & 1));
      if (++m_count == 8) Flush();
    }
  }
  // Pads the last byte with 1 bits.
  void Finish() {
    while (m_count) Put(1, 1);
  }

 private:
  void Flush() {
    m_pOut->push_back(m_byte);
    if (m_byte == kMarkerPrefix) m_pOut->push_back(0x00);
    m_byte = 0;
    m_count = 0;
  }
  std::vector<uint8_t>* m_pOut;
  uint8_t m_byte = 0;
  int m_count = 0;
};

// The standard luminance DC table (ITU-T T.81 K.3): code counts by length, values 0..11.
const uint8_t kDcLumaCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

std::vector<uint8_t> EncodeLosslessTestJpeg(const uint8_t* pixels, int width, int height,
                                            int stride) {
  if (!pixels || width <= 0 || height <= 0 || width > 65535 || height > 65535) return {};
  // Codes of the table: canonical, by length (T.81 C.2).
  uint16_t code[12] = {};
  int length[12] = {};
  uint16_t next = 0;
  for (int len = 1, value = 0; len <= 16; ++len, next <<= 1) {
    for (int i = 0; i < kDcLumaCounts[len - 1]; ++i, ++value, ++next) {
      code[value] = next;
      length[value] = len;
    }
  }
  const uint16_t w = (uint16_t)width, h = (uint16_t)height;
  std::vector<uint8_t> out = {kMarkerPrefix, kMarkerSoi};
  // SOF3: 8 bits, three components (R, G, B) sampled 1 x 1.
  out.insert(out.end(), {kMarkerPrefix, 0xC3, 0x00, 17, 8, (uint8_t)(h >> 8), (uint8_t)h,
                         (uint8_t)(w >> 8), (uint8_t)w, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
  out.insert(out.end(), {kMarkerPrefix, kMarkerDht, 0x00, 31, 0x00});
  out.insert(out.end(), kDcLumaCounts, kDcLumaCounts + 16);
  for (uint8_t v = 0; v < 12; ++v) out.push_back(v);
  // SOS: all three components on table 0, predictor 1 (the sample to the left), no point
  // transform.
  out.insert(out.end(), {kMarkerPrefix, kMarkerSos, 0x00, 12, 3, 1, 0x00, 2, 0x00, 3, 0x00, 1, 0,
                         0});
  // The samples: red, green and blue of each pixel.
  std::vector<uint8_t> samples((size_t)width * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = pixels + (ptrdiff_t)y * stride + (ptrdiff_t)x * 4;
      uint8_t* s = &samples[((size_t)y * width + x) * 3];
      s[0] = p[2];
      s[1] = p[1];
      s[2] = p[0];
    }
  ScanBitWriter bits(&out);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return (int)samples[((size_t)yy * width + xx) * 3 + c]; };
        // The first sample of the picture is predicted by 128, the first row by the left
        // sample, the first column by the sample above.
        const int predicted = x == 0 && y == 0 ? 128 : x == 0 ? at(0, y - 1) : at(x - 1, y);
        const int diff = at(x, y) - predicted;
        int category = 0;
        while ((std::abs(diff) >> category) != 0) ++category;
        bits.Put(code[category], length[category]);
        // Negative differences are sent as diff - 1 in `category` bits.
        if (category) bits.Put((uint32_t)(diff < 0 ? diff - 1 : diff) & ((1u << category) - 1),
                               category);
      }
  bits.Finish();
  out.insert(out.end(), {kMarkerPrefix, 0xD9});
  return out;
}

#if LVX_TEST_HAVE_JPEGLIB
// libjpeg's transcoder: the quantised coefficients of the picture are read and written again,
// arithmetic coded, so the picture is unchanged to the last coefficient.
std::vector<uint8_t> ToArithmeticCoding(const std::vector<uint8_t>& jpeg) {
  jpeg_decompress_struct in{};
  jpeg_compress_struct out{};
  jpeg_error_mgr inErr{}, outErr{};
  in.err = jpeg_std_error(&inErr);
  out.err = jpeg_std_error(&outErr);
  // libjpeg's default error handler ends the process; the pictures given here are the test
  // encoder's own, which it reads.
  jpeg_create_decompress(&in);
  jpeg_create_compress(&out);
  jpeg_mem_src(&in, jpeg.data(), (unsigned long)jpeg.size());
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> result;
  if (jpeg_read_header(&in, TRUE) == JPEG_HEADER_OK) {
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    jpeg_copy_critical_parameters(&in, &out);
    out.arith_code = TRUE;
    jpeg_mem_dest(&out, &buffer, &size);
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    result.assign(buffer, buffer + size);
  }
  jpeg_destroy_compress(&out);
  jpeg_destroy_decompress(&in);
  free(buffer);
  return result;
}
#endif
