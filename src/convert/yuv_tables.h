// The RGB-to-YCbCr lookup tables of the RB10 conversion, and the conversion itself.
//
// The tables hold the JFIF (full-range BT.601) matrix with four-digit coefficients in 16.16
// fixed point, split so that one sample costs two lookups and one addition: a 256-entry table
// indexed by R, with the rounding half and the chroma offset folded in, and a 65536-entry table
// indexed by G * 256 + B.
//   Y  = (19595 R + 38469 G + 7471 B + 32768) >> 16
//   Cb = 128.5 + (-11055 R - 21712 G + 32768 B) / 65536, rounded down (per 2 x 2 block: mean)
//   Cr = 128.5 + ( 32768 R - 27439 G -  5328 B) / 65536, rounded down (likewise)
//
// The tables are built once per process by InitYUVTables, which the colour converter's
// constructor calls; after InitYUVTables has returned on any thread the tables are complete and
// never written again, so converters read them without a lock.
#ifndef CONVERT_YUV_TABLES_H
#define CONVERT_YUV_TABLES_H

#include <stdint.h>

#include <atomic>

// 1 once the tables below are complete (set after they are filled).
extern std::atomic<int32_t> g_bYUVTablesReady;
// How many times the tables were built: 1 after the first InitYUVTables, for ever.
extern std::atomic<int32_t> g_nYUVTableBuilds;

extern int32_t g_YTableR[256];      // 19595 R + 32768
extern int32_t g_YTableGB[65536];   // 38469 G + 7471 B, at G * 256 + B
extern int32_t g_CbTableR[256];     // 8421376 - 11055 R   (8421376 = 128.5 * 65536)
extern int32_t g_CbTableGB[65536];  // 32768 B - 21712 G
extern int32_t g_CrTableR[256];     // 8421376 + 32768 R
extern int32_t g_CrTableGB[65536];  // -27439 G - 5328 B

// Builds the tables exactly once per process. Callers on other threads that come while the
// build runs wait for it, so every caller returns with complete tables.
void InitYUVTables();

// Converts width x height RB10 pixels (one little-endian 32-bit word each: red in bits 20-29,
// green in bits 10-19, blue in bits 0-9; bits 30-31 ignored; the top 8 bits of each component
// are used) into the Y plane (width x height bytes) at dst, then the Cb plane and the Cr plane
// ((width/2) x (height/2) bytes each), contiguously. width and height are even. Source rows are
// srcPitchInPixels words apart (at least width). Returns 0. InitYUVTables must have run.
int RB10ToYUV420(const uint32_t* src, uint8_t* dst, int width, int height, int srcPitchInPixels);
// The same with rows of exactly width words.
int RB10ToYUV420(const uint32_t* src, uint8_t* dst, int width, int height);

// One chroma plane: dst[j * chromaWidth + i] = min(255, (sum over the 2 x 2 block at columns
// 2i, 2i+1 of rows 2j, 2j+1 of tableR[R] + tableGB[G * 256 + B]) >> 18).
void RB10ToChroma420(const uint32_t* src, uint8_t* dst, int chromaWidth, int chromaHeight,
                     int srcPitchInPixels, const int32_t* tableR, const int32_t* tableGB);

#endif  // CONVERT_YUV_TABLES_H
