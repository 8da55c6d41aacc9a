/*
 * Plays the video stream of a file in an endless loop as a source of host frames. Create builds
 * the object and runs Open, which picks the stream and one of two routes: Motion JPEG packets are
 * handed on still coded, anything else is decoded and converted to the requested format. Produce
 * then delivers one picture per call through NextCoded or NextDecoded, and both call Rewind at the
 * end of the file. The demuxer, packet, decoder and scaler are shared state without a lock here,
 * so the producer must be stopped before they are freed.
 */
#include "file_source.h"

#include <stdio.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "host_frames.h"

// Every null result comes with *error filled in, since each failing path of Open sets it.
FileSource* FileSource::Create(const std::string& path, const HostFormat& decodedFormat,
                               std::string* error) {
  FileSource* s = new (std::nothrow) FileSource(path, decodedFormat);
  if (!s) {
    *error = "out of memory";
    return nullptr;
  }
  if (!s->Open(error)) {
    s->Release();
    return nullptr;
  }
  return s;
}

// The base starts with an all-zero description because code, size and rate are known only once
// Open has read the file.
FileSource::FileSource(const std::string& path, const HostFormat& decodedFormat)
    : HostStream(0, 0, 0, 0), m_path(path), m_decodedFormat(decodedFormat) {}

FileSource::~FileSource() {
  StopProducer();  // before the members the producer uses go
  // These calls all accept null, so a source whose Open stopped halfway is torn down the same way.
  sws_freeContext(m_pSws);
  av_frame_free(&m_pFrame);
  av_packet_free(&m_pPacket);
  avcodec_free_context(&m_pDec);
  avformat_close_input(&m_pFmt);
}

std::string FileSource::Describe() const {
  char buf[512];
  snprintf(buf, sizeof buf, "file %s (%s %dx%d at %.3g fps), handed on as %s", m_path.c_str(),
           m_codecName.c_str(), Width(), Height(), FrameRate(),
           m_pOutFormat ? m_pOutFormat->pszName : "?");
  return buf;
}

bool FileSource::Open(std::string* error) {
  if (avformat_open_input(&m_pFmt, m_path.c_str(), nullptr, nullptr) < 0) {
    *error = "cannot open " + m_path;
    return false;
  }
  if (avformat_find_stream_info(m_pFmt, nullptr) < 0) {
    *error = "cannot read the streams of " + m_path;
    return false;
  }
  m_nStream = av_find_best_stream(m_pFmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (m_nStream < 0) {
    *error = m_path + " has no video stream";
    return false;
  }
  AVStream* st = m_pFmt->streams[m_nStream];
  const AVCodecParameters* par = st->codecpar;
  if (par->width <= 0 || par->height <= 0) {
    *error = m_path + ": the video stream has no picture size";
    return false;
  }
  m_codecName = avcodec_get_name(par->codec_id);
  AVRational rate = av_guess_frame_rate(m_pFmt, st, nullptr);
  double fps = (rate.num > 0 && rate.den > 0) ? av_q2d(rate) : 25.0;
  // A rate of 30000/1001 is kept as about 29.97, while an unknown 0/0 or a 1000/1 becomes 25.
  if (!(fps > 0 && fps <= 240)) fps = 25.0;

  m_pPacket = av_packet_alloc();
  m_pFrame = av_frame_alloc();
  if (!m_pPacket || !m_pFrame) {
    *error = "out of memory";
    return false;
  }
  // No decoder is opened on this route; Produce later tells the routes apart by whether m_pDec is
  // set.
  if (par->codec_id == AV_CODEC_ID_MJPEG) {
    m_pOutFormat = FindHostFormat(FOURCC_MJPG);
  } else {
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
      *error = m_path + ": no decoder for " + m_codecName;
      return false;
    }
    m_pDec = avcodec_alloc_context3(codec);
    if (!m_pDec || avcodec_parameters_to_context(m_pDec, par) < 0 ||
        avcodec_open2(m_pDec, codec, nullptr) < 0) {
      *error = m_path + ": cannot open the " + m_codecName + " decoder";
      return false;
    }
    // Packed 4:2:2 stores pixels in pairs that share their chroma, so a width of 33 would leave
    // half a pair.
    if (m_decodedFormat.eShape == HostShape::kPacked422 && par->width % 2) {
      *error = std::string(m_decodedFormat.pszName) + " needs an even width";
      return false;
    }
    m_pOutFormat = &m_decodedFormat;
  }
  SetDescription(m_pOutFormat->nFourCC, par->width, par->height, fps);
  return true;
}

// If the seek to the stream's start fails, the second one accepts any position. The flush is
// essential after draining: without it the decoder would keep reporting the end and take no more
// packets.
bool FileSource::Rewind() {
  AVStream* st = m_pFmt->streams[m_nStream];
  int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  if (av_seek_frame(m_pFmt, m_nStream, start, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(m_pFmt, m_nStream, INT64_MIN, start, INT64_MAX, 0) < 0)
    return false;
  if (m_pDec) avcodec_flush_buffers(m_pDec);
  m_bDraining = false;
  return true;
}

bool FileSource::Produce(HostFrame* frame, int64_t) {
  return m_pDec ? NextDecoded(frame) : NextCoded(frame);
}

bool FileSource::NextCoded(HostFrame* frame) {
  // Two passes at most: the rest of the file, then the file again from its start.
  for (int pass = 0; pass < 2;) {
    int rc = av_read_frame(m_pFmt, m_pPacket);
    // Any read error counts as the end of the file. Only rewinds advance pass, 0 to 1 to 2, so a
    // file without usable packets fails instead of looping forever.
    if (rc < 0) {
      if (!Rewind()) return false;
      ++pass;
      continue;
    }
    if (m_pPacket->stream_index != m_nStream || m_pPacket->size <= 0) {
      av_packet_unref(m_pPacket);
      continue;
    }
    SetCodedHostFrame(frame, m_pPacket->data, m_pPacket->size);
    av_packet_unref(m_pPacket);
    return true;
  }
  return false;
}

// Asks the decoder for a picture first and feeds it a packet only on EAGAIN, since one packet may
// yield no picture or several.
bool FileSource::NextDecoded(HostFrame* frame) {
  for (int pass = 0; pass < 2;) {
    int rc = avcodec_receive_frame(m_pDec, m_pFrame);
    if (rc == 0) {
      bool ok = ConvertPicture(frame);
      av_frame_unref(m_pFrame);
      return ok;
    }
    if (rc == AVERROR_EOF) {
      // Every picture of the file is out: play it again.
      if (!Rewind()) return false;
      ++pass;
      continue;
    }
    if (rc != AVERROR(EAGAIN)) return false;
    // Once draining, no more input can be sent, so a decoder still asking for some ends the call.
    if (m_bDraining) return false;
    rc = av_read_frame(m_pFmt, m_pPacket);
    if (rc < 0) {
      // The end of the file: let the decoder give out the pictures it still holds.
      avcodec_send_packet(m_pDec, nullptr);
      m_bDraining = true;
      continue;
    }
    if (m_pPacket->stream_index == m_nStream) avcodec_send_packet(m_pDec, m_pPacket);
    av_packet_unref(m_pPacket);
  }
  return false;
}

bool FileSource::ConvertPicture(HostFrame* frame) {
  const int w = Width(), h = Height();
  // Storage is shaped only while empty; later pictures overwrite it, which works because size and
  // format stay fixed after Open.
  if (frame->storage.empty() && !ShapeHostFrame(frame, *m_pOutFormat, w, h)) return false;
  // Pictures are scaled to the declared size should a stream change its size midway.
  m_pSws = sws_getCachedContext(m_pSws, m_pFrame->width, m_pFrame->height,
                                (AVPixelFormat)m_pFrame->format, w, h, m_pOutFormat->ePixFmt,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
  // The cached call keeps the context while its parameters match, otherwise frees it and returns a
  // new one, so its result must replace m_pSws.
  if (!m_pSws) return false;
  PicturePlanes dst = HostFramePlanes(frame->record, *m_pOutFormat);
  sws_scale(m_pSws, m_pFrame->data, m_pFrame->linesize, 0, m_pFrame->height, dst.data,
            dst.linesize);
  return true;
}
