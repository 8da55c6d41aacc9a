/*
 * Turns one picture into a PNG file in a single pass: swscale converts the planes to RGB24,
 * libavcodec encodes them into one packet, and stdio writes that packet. The file is opened after
 * encoding has succeeded, so an earlier failure leaves an existing file at the path untouched.
 * PngEncoder owns the library objects throughout.
 */
#include "png_writer.h"

#include <stdio.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

// Frees the encoder's objects on every way out.
struct PngEncoder {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  // These functions accept null, so an encoder that was set up only in part is released the same
  // way.
  ~PngEncoder() {
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
  }
};

}  // namespace

bool WritePng(const std::string& path, const PicturePlanes& pic, AVPixelFormat fmt,
              std::string* error) {
  if (pic.width <= 0 || pic.height <= 0 || !pic.data[0]) {
    *error = "no picture";
    return false;
  }
  PngEncoder e;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) {
    *error = "libavcodec has no PNG encoder";
    return false;
  }
  e.ctx = avcodec_alloc_context3(codec);
  e.frame = av_frame_alloc();
  e.packet = av_packet_alloc();
  if (!e.ctx || !e.frame || !e.packet) {
    *error = "out of memory";
    return false;
  }
  e.ctx->width = pic.width;
  e.ctx->height = pic.height;
  e.ctx->pix_fmt = AV_PIX_FMT_RGB24;
  // Encoders expect a time base even for a still picture; its value has no effect on the image.
  e.ctx->time_base = AVRational{1, 1};
  if (avcodec_open2(e.ctx, codec, nullptr) < 0) {
    *error = "cannot open the PNG encoder";
    return false;
  }
  // av_frame_get_buffer sizes the planes from format, width and height, so these come first.
  e.frame->format = AV_PIX_FMT_RGB24;
  e.frame->width = pic.width;
  e.frame->height = pic.height;
  if (av_frame_get_buffer(e.frame, 0) < 0) {
    *error = "out of memory";
    return false;
  }
  // Source and target have the same size, so the cheap point filter loses nothing to scaling.
  e.sws = sws_getContext(pic.width, pic.height, fmt, pic.width, pic.height, AV_PIX_FMT_RGB24,
                         SWS_POINT, nullptr, nullptr, nullptr);
  if (!e.sws) {
    *error = "cannot convert the picture to RGB";
    return false;
  }
  const uint8_t* const src[4] = {pic.data[0], pic.data[1], pic.data[2], pic.data[3]};
  sws_scale(e.sws, src, pic.linesize, 0, pic.height, e.frame->data, e.frame->linesize);
  if (avcodec_send_frame(e.ctx, e.frame) < 0 || avcodec_receive_packet(e.ctx, e.packet) < 0) {
    *error = "the PNG encoder failed";
    return false;
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    *error = "cannot open " + path + " for writing";
    return false;
  }
  bool ok = fwrite(e.packet->data, 1, e.packet->size, f) == (size_t)e.packet->size;
  // fclose stands first so that the file is closed even after a short write. It also flushes, so a
  // full disk may show up only here.
  ok = (fclose(f) == 0) && ok;
  if (!ok) *error = "cannot write " + path;
  return ok;
}
