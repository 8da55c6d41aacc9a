#include "host_formats.h"

#include <strings.h>

#include <lumivex/capture_stream.h>

namespace {

// RB10 frames that the module writes are read as 32-bit BGRA, like the module's own table
// says; the host's RB10 sources write real 10-bit words.
const HostFormat kFormats[] = {
    {FOURCC_UYVY, "UYVY", AV_PIX_FMT_UYVY422, HostShape::kPacked422, 16},
    {FOURCC_YUY2, "YUY2", AV_PIX_FMT_YUYV422, HostShape::kPacked422, 16},
    {FOURCC_yuv2, "yuv2", AV_PIX_FMT_UYVY422, HostShape::kPacked422, 16},
    {FOURCC_YV12, "YV12", AV_PIX_FMT_YUV420P, HostShape::kPlanar420, 12},
    {FOURCC_ABGR, "ABGR", AV_PIX_FMT_ABGR, HostShape::kPacked, 32},
    {FOURCC_ARGB, "ARGB", AV_PIX_FMT_ARGB, HostShape::kPacked, 32},
    {FOURCC_BGRA, "BGRA", AV_PIX_FMT_BGRA, HostShape::kPacked, 32},
    {FOURCC_RGBA, "RGBA", AV_PIX_FMT_RGBA, HostShape::kPacked, 32},
    {FOURCC_RGB, "RGB", AV_PIX_FMT_BGR24, HostShape::kPacked, 24},
    {FOURCC_NV12, "NV12", AV_PIX_FMT_NV12, HostShape::kSemiPlanar, 12},
    {FOURCC_RB10, "RB10", AV_PIX_FMT_BGRA, HostShape::kRB10, 32},
    {FOURCC_YUV2, "YUV2", AV_PIX_FMT_UYVY422, HostShape::kPacked422, 16},
    {FOURCC_MJPG, "MJPG", AV_PIX_FMT_NONE, HostShape::kCoded, 0},
};

}  // namespace

const HostFormat* FindHostFormat(const std::string& name) {
  // Codes are case-sensitive ("yuv2" and "YUV2" differ); "RGB " may be typed without its space.
  std::string n = name;
  if (n == "RGB ") n = "RGB";
  for (const HostFormat& f : kFormats)
    if (n == f.pszName) return &f;
  return nullptr;
}

const HostFormat* FindHostFormat(uint32_t fourcc) {
  for (const HostFormat& f : kFormats)
    if (f.nFourCC == fourcc) return &f;
  return nullptr;
}

std::string HostFormatNames() {
  std::string s;
  for (const HostFormat& f : kFormats) {
    if (!s.empty()) s += ", ";
    s += f.pszName;
  }
  return s;
}

std::string FourCCName(uint32_t fourcc) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char c = (char)((fourcc >> (8 * i)) & 0xFF);
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}
