// The four-character codes the colour converter knows, with their FFmpeg pixel formats
// (AVPixelFormat values, stored as plain integers) and the layout of the frames it makes for
// each as a target.
#ifndef STREAM_PIXEL_FORMAT_TABLE_H
#define STREAM_PIXEL_FORMAT_TABLE_H

#include <stdint.h>

#include <string>

struct PixelFormatRow {
  uint32_t nFourCC;  // 0 ends the table
  int32_t nPixFmt;   // AVPixelFormat
  uint32_t nLayout;  // FRAME_LAYOUT_PACKED or FRAME_LAYOUT_PLANAR
};

// Twelve rows and the terminating row.
extern const PixelFormatRow g_PixelFormatTable[13];
constexpr int kPixelFormatRows = 12;

// The pixel format of the last row whose code equals nFourCC, or -1 (also for 0).
int32_t LookupPixelFormat(uint32_t nFourCC);
// The layout of the last matching row, or 1 when no row matches.
uint32_t LookupLayout(uint32_t nFourCC);

// The code's four characters, up to the first zero byte, widened through the system code page.
std::wstring FourCCToWide(uint32_t nFourCC);
// The same into a caller's buffer (never allocates, so it can serve inside interface methods).
void FourCCToWideChars(uint32_t nFourCC, wchar_t (&wide)[5]);

#endif  // STREAM_PIXEL_FORMAT_TABLE_H
