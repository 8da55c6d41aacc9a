// The image library: conversion of 32-bit RGB pictures to planar 4:2:0 with the BT.709 matrix,
// and resize of one 8-bit plane. Stateless C functions; every one may be called from any
// number of threads at once. The conversion and the resize return a status: QX_STS_NO_ERR (0),
// a warning (> 0) or an error (< 0); on an error or a warning nothing is written.
#ifndef QX_IMAGE_QX_IMAGE_H
#define QX_IMAGE_QX_IMAGE_H

#include <stdint.h>

#ifdef _WIN32
#define QX_IMAGE_EXPORT __declspec(dllexport)
#else
#define QX_IMAGE_EXPORT __attribute__((visibility("default")))
#endif
#ifdef __cplusplus
#define QX_IMAGE_API extern "C" QX_IMAGE_EXPORT
#else
#define QX_IMAGE_API QX_IMAGE_EXPORT
#endif

// Statuses.
#define QX_STS_NO_ERR 0
#define QX_STS_NO_INTERSECTION_WRN 1  // the source region lies outside the source: nothing done
#define QX_STS_NULL_PTR_ERR (-1)
#define QX_STS_SIZE_ERR (-2)
#define QX_STS_STEP_ERR (-3)
#define QX_STS_RESIZE_FACTOR_ERR (-4)
#define QX_STS_INTERPOLATION_ERR (-5)

// Interpolation codes of qx_ippiResize_8u_C1R.
#define QX_INTER_LINEAR 2

// A size (width, height) and a rectangle (x, y, width, height), in pixels.
typedef struct QxSize {
  int32_t width;
  int32_t height;
} QxSize;
typedef struct QxRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} QxRect;

// ---- RGB32 to planar 4:2:0, BT.709 ----------------------------------------------------------
//
// Source: width x height pixels of 4 bytes, blue, green, red, alpha in memory order (alpha is
// ignored), top row first. Destination: one block at pDst holding the Y plane (width x height
// bytes, rows width bytes long), then the Cb plane, then the Cr plane (each (width/2) x
// (height/2) bytes, rows width/2 bytes long), with nothing between them.
//
// Matrix and range: ITU-R BT.709 (Kr 0.2126, Kb 0.0722) applied to the 8-bit R'G'B' values as
// they are (no linearisation), output in limited ("video") range, the range that video
// consumers expect:
//   Y  = 16  + 219/255 * (0.2126 R + 0.7152 G + 0.0722 B)
//   Cb = 128 + 224/255 * (B - Y') / 1.8556      with Y' = 0.2126 R + 0.7152 G + 0.0722 B
//   Cr = 128 + 224/255 * (R - Y') / 1.5748
// so Y spans 16..235 and Cb, Cr span 16..240. Black gives (16, 128, 128), white (235, 128, 128).
//
// Chroma siting: each Cb and Cr sample belongs to one 2 x 2 block of pixels and is computed
// from the mean R, G, B of its four pixels, so it is sited at the centre of the block, between
// the two rows and between the two columns (the siting of JPEG and MPEG-1, and of libyuv's
// I420 conversions), not co-sited with the left column as in MPEG-2.
//
// Arithmetic: fixed point with 15 fractional bits, rounded to nearest; every sample is within
// 1 of the equations above rounded to nearest. The result is the same bit for bit whichever
// instruction set the library uses (see qx_ImageSetCpuMask).
//
// width and height must be even and at least 2.

// Source rows are 4 * width bytes apart.
QX_IMAGE_API int ippRGB32ToYUV420CSC709(const uint8_t* pSrc, uint8_t* pDst, int width,
                                        int height);
// The same with source rows srcStep bytes apart (srcStep >= 4 * width), for a picture that is
// part of a wider one or whose rows are padded, such as an odd-width picture read as its
// even-rounded part.
QX_IMAGE_API int qx_ippRGB32ToYUV420CSC709Step(const uint8_t* pSrc, int srcStep, uint8_t* pDst,
                                               int width, int height);

// ---- resize of one 8-bit plane --------------------------------------------------------------
//
// Resamples the region *pSrcRoi of the source plane (srcSize pixels, rows srcStep bytes apart,
// starting at pSrc) into the top-left corner of the destination plane (rows dstStep bytes
// apart, starting at pDst).
//
// - The region is first clipped to the source plane; pixels outside the clipped region never
//   affect the result, and nothing outside the plane is read. A region with no pixel inside the
//   plane gives QX_STS_NO_INTERSECTION_WRN.
// - The factors say how many destination pixels one source pixel becomes, per axis. The part
//   written is min(dstRoiSize, clipped region x factor) pixels per axis (rounded down, at
//   least 1), and it shows min(clipped region, written part / factor) pixels of the region
//   from its top-left corner (rounded down, at least 1), so a destination smaller than region x factor crops the region rather than
//   squeezing it. Nothing outside the written part is touched.
// - interpolation must be QX_INTER_LINEAR (2): bilinear interpolation (libyuv's ScalePlane).
//   When reducing, pixel centres are aligned (destination x maps to source
//   (x + 0.5) / factor - 0.5); when enlarging, the first and last pixels of the written part
//   map onto the first and last pixels of the region. libyuv reduces by exactly 3/4 and 3/8
//   with fixed filter taps, whose samples lie up to 1/12 pixel from these positions.
//
// Errors: a null pointer; a non-positive size; srcStep < srcSize.width or
// dstStep < dstRoiSize.width; a factor that is not a positive finite number; another
// interpolation code.
QX_IMAGE_API int qx_ippiResize_8u_C1R(const uint8_t* pSrc, QxSize srcSize, int srcStep,
                                      const QxRect* pSrcRoi, uint8_t* pDst, int dstStep,
                                      QxSize dstRoiSize, double xFactor, double yFactor,
                                      int interpolation);

// ---- instruction sets -----------------------------------------------------------------------
#define QX_CPU_SSE2 0x1
#define QX_CPU_AVX2 0x2
// Limits the instruction sets that the RGB32 conversion may use to those in mask and those the
// processor has (0: portable C only; -1: all that the processor has, the default). Meant for
// tests and comparisons. Returns the set in use from then on.
QX_IMAGE_API int qx_ImageSetCpuMask(int mask);

#endif  // QX_IMAGE_QX_IMAGE_H
