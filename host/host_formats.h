// The host's own knowledge of the four-character codes: how its sources lay out frames of
// each code, and which FFmpeg pixel format reads the module's output frames of each code.
// This is host code: it mirrors what a third-party host would know from the interface
// documentation and compiles against include/lumivex/ and FFmpeg only.
#ifndef HOST_HOST_FORMATS_H
#define HOST_HOST_FORMATS_H

#include <stdint.h>

#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

// How the host's own sources store a frame of a code.
enum class HostShape {
  kPacked,      // one packed plane described by a bitmap header (32- or 24-bit)
  kRB10,        // packed 32-bit words: red bits 20-29, green 10-19, blue 0-9
  kPacked422,   // planar record, one plane of two bytes per pixel (YUY2, UYVY ...)
  kPlanar420,   // planar record, Y, U and V planes (YV12)
  kSemiPlanar,  // planar record, Y plane and interleaved UV plane (NV12)
  kCoded,       // coded bytes: one JPEG picture per frame (MJPG)
};

struct HostFormat {
  uint32_t nFourCC;
  const char* pszName;      // as typed on the command line ("RGB" stands for "RGB ")
  AVPixelFormat ePixFmt;    // how the module's frames of this code are read
  HostShape eShape;         // how the host's sources build frames of this code
  int nBitsPerPixel;        // packed shapes only
};

// The thirteen codes (the module's twelve and MJPG); null for an unknown name or code.
const HostFormat* FindHostFormat(const std::string& name);
const HostFormat* FindHostFormat(uint32_t fourcc);
// Comma-separated list of the names, for usage texts.
std::string HostFormatNames();
// The code's characters, trailing spaces kept ("RGB ").
std::string FourCCName(uint32_t fourcc);

#endif  // HOST_HOST_FORMATS_H
