/*
 * Maps four-character codes to FFmpeg pixel formats and frame layouts through one constant table,
 * and turns a code into text. Both lookups scan that table up to its zero row, so code 0 matches
 * nothing. The text helpers share one conversion into a fixed five-character buffer.
 */
#include "stream/pixel_format_table.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <lumivex/capture_stream.h>

#include "platform/win32.h"

const PixelFormatRow g_PixelFormatTable[13] = {
    {FOURCC_UYVY, AV_PIX_FMT_UYVY422, FRAME_LAYOUT_PLANAR},
    {FOURCC_YUY2, AV_PIX_FMT_YUYV422, FRAME_LAYOUT_PLANAR},
    {FOURCC_yuv2, AV_PIX_FMT_UYVY422, FRAME_LAYOUT_PLANAR},
    {FOURCC_YV12, AV_PIX_FMT_YUV420P, FRAME_LAYOUT_PLANAR},
    {FOURCC_ABGR, AV_PIX_FMT_ABGR, FRAME_LAYOUT_PACKED},
    {FOURCC_ARGB, AV_PIX_FMT_ARGB, FRAME_LAYOUT_PACKED},
    {FOURCC_BGRA, AV_PIX_FMT_BGRA, FRAME_LAYOUT_PACKED},
    {FOURCC_RGBA, AV_PIX_FMT_RGBA, FRAME_LAYOUT_PACKED},
    {FOURCC_RGB, AV_PIX_FMT_BGR24, FRAME_LAYOUT_PACKED},
    {FOURCC_NV12, AV_PIX_FMT_NV12, FRAME_LAYOUT_PACKED},
    {FOURCC_RB10, AV_PIX_FMT_BGRA, FRAME_LAYOUT_PACKED},
    {FOURCC_YUV2, AV_PIX_FMT_UYVY422, FRAME_LAYOUT_PLANAR},
    {0, 0, 0},
};

static_assert(AV_PIX_FMT_YUV420P == 0 && AV_PIX_FMT_YUYV422 == 1 && AV_PIX_FMT_BGR24 == 3 &&
                  AV_PIX_FMT_UYVY422 == 15 && AV_PIX_FMT_NV12 == 23 && AV_PIX_FMT_ARGB == 25 &&
                  AV_PIX_FMT_RGBA == 26 && AV_PIX_FMT_ABGR == 27 && AV_PIX_FMT_BGRA == 28,
              "pixel format values of libavutil 56 and later");

int32_t LookupPixelFormat(uint32_t nFourCC) {
  int32_t found = -1;
  // There is no early exit, so a later row with the same code overrides an earlier one.
  for (const PixelFormatRow* r = g_PixelFormatTable; r->nFourCC != 0; ++r)
    if (r->nFourCC == nFourCC) found = r->nPixFmt;
  return found;
}

uint32_t LookupLayout(uint32_t nFourCC) {
  // An unknown code still gets a layout here; only the -1 from LookupPixelFormat reveals it.
  uint32_t found = 1;
  for (const PixelFormatRow* r = g_PixelFormatTable; r->nFourCC != 0; ++r)
    if (r->nFourCC == nFourCC) found = r->nLayout;
  return found;
}

void FourCCToWideChars(uint32_t nFourCC, wchar_t (&wide)[5]) {
  // The lowest byte comes first: 0x32315659 becomes 'Y', 'V', '1', '2'.
  char chars[5] = {(char)(nFourCC & 0xFF), (char)((nFourCC >> 8) & 0xFF),
                   (char)((nFourCC >> 16) & 0xFF), (char)((nFourCC >> 24) & 0xFF), 0};
  // Leaves an empty string if the conversion writes nothing.
  for (wchar_t& c : wide) c = 0;
  MultiByteToWideChar(CP_ACP, 0, chars, -1, wide, 5);
  // Keeps the text terminated even if the conversion fails partway.
  wide[4] = 0;
}

std::wstring FourCCToWide(uint32_t nFourCC) {
  wchar_t wide[5];
  FourCCToWideChars(nFourCC, wide);
  return std::wstring(wide);
}
