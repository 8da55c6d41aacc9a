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

std::vector<uint8_t> EncodeTestJpeg(const uint8_t* pixels, int width, int height, int stride,
                                    AVPixelFormat format, JpegChroma chroma, int qscale,
                                    bool bStandardTables) {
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
  const AVPixelFormat codedFormat = b420 ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUVJ422P;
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
      luma[x] = clip(0.299 * r + 0.587 * g + 0.114 * b);
    }
  }
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = b420 ? (height + 1) / 2 : height;
  const int rowsPerSample = b420 ? 2 : 1;
  for (int cy = 0; cy < chromaHeight; ++cy) {
    uint8_t* cb = e.frame->data[1] + (size_t)cy * e.frame->linesize[1];
    uint8_t* cr = e.frame->data[2] + (size_t)cy * e.frame->linesize[2];
    for (int cx = 0; cx < chromaWidth; ++cx) {
      double sr = 0, sg = 0, sb = 0;
      int n = 0;
      for (int y = cy * rowsPerSample; y < std::min(height, (cy + 1) * rowsPerSample); ++y) {
        for (int x = cx * 2; x < std::min(width, cx * 2 + 2); ++x) {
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
      cb[cx] = clip(128.0 - 0.168736 * sr - 0.331264 * sg + 0.5 * sb);
      cr[cx] = clip(128.0 + 0.5 * sr - 0.418688 * sg - 0.081312 * sb);
    }
  }

  e.frame->quality = e.ctx->global_quality;
  e.frame->pts = 0;
  if (avcodec_send_frame(e.ctx, e.frame) < 0) return {};
  if (avcodec_receive_packet(e.ctx, e.packet) < 0) return {};
  return std::vector<uint8_t>(e.packet->data, e.packet->data + e.packet->size);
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
