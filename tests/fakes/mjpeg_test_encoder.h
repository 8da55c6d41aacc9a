// Test pictures for the MJPEG paths: a pattern of known colours, its encoding to one JPEG
// picture with libavcodec's MJPEG encoder, and the table-less variant that many webcams send.
//
// Everything here is made at test time; nothing is read from files. The functions keep no
// state between calls and may be called from any thread.
#ifndef TESTS_FAKES_MJPEG_TEST_ENCODER_H
#define TESTS_FAKES_MJPEG_TEST_ENCODER_H

#include <stdint.h>

#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

// Chroma subsampling of an encoded picture.
enum class JpegChroma { k422, k420, k444 };

// The colour pattern: width x height BGRA pixels, rows of 4 x width bytes, top row first,
// alpha 255. The top half holds eight vertical bars (white, yellow, cyan, green, magenta, red,
// blue, black from left to right) joined by linear ramps half a bar wide; the bottom half holds
// smooth gradients (blue rising and red falling from left to right, green rising from top to
// bottom); a band of an eighth of the height blends the two. A swapped colour order, turned-over
// rows or misplaced chroma change it far beyond coding noise, while decoders whose chroma
// upsampling differs a little still agree closely on it.
std::vector<uint8_t> MakeColourPattern(int width, int height);

// Encodes one picture to a baseline JPEG with libavcodec's MJPEG encoder.
// pixels: the top row; stride: bytes from one row to the next one down (negative for a
// bottom-up picture, pixels then pointing at its last row in memory). format: AV_PIX_FMT_BGRA,
// AV_PIX_FMT_RGBA, AV_PIX_FMT_BGR24 or AV_PIX_FMT_RGB24. qscale: FFmpeg's quantiser scale, 1
// (finest) to 31 (coarsest); 2 gives high quality. With bStandardTables the picture is coded
// with the standard Huffman tables of the JPEG standard (ITU-T T.81 Annex K), which makes
// StripHuffmanTables meaningful; otherwise with tables optimised for the picture. Samples are
// full-range (JFIF) BT.601 YCbCr, computed here rather than by libswscale, each chroma sample
// the mean of the pixels it covers. Returns the bytes from SOI to EOI, or an empty vector on
// failure.
std::vector<uint8_t> EncodeTestJpeg(const uint8_t* pixels, int width, int height, int stride,
                                    AVPixelFormat format, JpegChroma chroma, int qscale,
                                    bool bStandardTables = true);

// How an RGB-coded picture says that it is: an Adobe segment with colour transform 0, or the
// components named 'R', 'G' and 'B' (either without a JFIF segment, which would mean YCbCr).
enum class RgbMark { kAdobeTransform0, kComponentIds };

// As EncodeTestJpeg with standard tables, but the three components hold red, green and blue
// (no colour transform); green and blue are subsampled as chroma would be by `chroma`.
std::vector<uint8_t> EncodeRgbCodedTestJpeg(const uint8_t* pixels, int width, int height,
                                            int stride, AVPixelFormat format, JpegChroma chroma,
                                            int qscale, RgbMark mark);

// The same picture without its DHT segment(s), as a webcam that relies on the standard tables
// sends it. Only the header segments before the first SOS are examined; the scan is copied
// unchanged. Returns an empty vector when the bytes do not start with SOI or a segment length
// runs past the end.
std::vector<uint8_t> StripHuffmanTables(const std::vector<uint8_t>& jpeg);

// A lossless (SOF3) JPEG of the BGRA picture: red, green and blue samples (the colours of
// three-component lossless pictures as they are met, and as libavcodec reads them), each 1 x 1,
// predicted from the sample to the left, coded with the standard luminance DC table.
std::vector<uint8_t> EncodeLosslessTestJpeg(const uint8_t* pixels, int width, int height,
                                            int stride);

// Where libjpeg's own header is at hand (not in the Windows build, whose dependency prefix
// holds TurboJPEG's header only): the same picture arithmetic coded, its coefficients
// unchanged, so that it decodes to exactly the pixels of the original.
#if LVX_TEST_HAVE_JPEGLIB
std::vector<uint8_t> ToArithmeticCoding(const std::vector<uint8_t>& jpeg);
#endif

// Peak signal-to-noise ratio in dB over the B, G and R bytes of two BGRA pictures of
// width x height pixels (rows of 4 x width bytes); alpha is ignored. Identical pictures give
// +infinity.
double PsnrBgr(const uint8_t* a, const uint8_t* b, int width, int height);

#endif  // TESTS_FAKES_MJPEG_TEST_ENCODER_H
