// Writes the seed corpus of a fuzz target into a folder, one file per input:
//   fuzz_seeds decoder_fuzzer DIR     JPEG pictures made by the test encoder (both chroma
//                                     subsamplings, several sizes and qualities, with and without
//                                     Huffman tables) and damaged forms of them: cut short, EOI
//                                     doubled or missing, fill bytes before markers, an AVI1
//                                     segment, arithmetic coded; RGB-coded and lossless pictures
//   fuzz_seeds converter_fuzzer DIR   one record of every source code to every target code, in
//                                     each layout the harness knows
//   fuzz_seeds view_fuzzer DIR        bitmap headers of every bit count, both row orders, sizes
//                                     that fit and do not fit the pixels
//   fuzz_seeds stream_info_fuzzer DIR descriptions of every code with ordinary and extreme
//                                     frame rates, sizes and row-order marks
// The inputs follow the byte layouts that the targets' readers document.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "fakes/mjpeg_test_encoder.h"
#include "field/field_support.h"
#include <lumivex/lumivex.h>

#include "stream/pixel_format_table.h"

namespace {

using Bytes = std::vector<uint8_t>;

int g_nWritten = 0;

bool Write(const std::string& dir, const Bytes& b) {
  char name[32];
  snprintf(name, sizeof name, "/seed_%05d", g_nWritten++);
  FILE* f = fopen((dir + name).c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  return fclose(f) == 0 && ok;
}

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
void PutF64(Bytes& b, double d) {
  uint64_t v;
  memcpy(&v, &d, 8);
  for (int i = 0; i < 8; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}

bool DecoderSeeds(const std::string& dir) {
  const int sizes[][2] = {{64, 48}, {16, 16}, {33, 17}, {8, 8}, {160, 120}};
  for (const auto& s : sizes) {
    const Bytes pattern = MakeColourPattern(s[0], s[1]);
    for (JpegChroma chroma : {JpegChroma::k422, JpegChroma::k420}) {
      for (int q : {2, 20}) {
        const Bytes jpeg = EncodeTestJpeg(pattern.data(), s[0], s[1], s[0] * 4, AV_PIX_FMT_BGRA,
                                          chroma, q);
        if (jpeg.size() < 4) return false;
        const Bytes variants[] = {jpeg,
                                  StripHuffmanTables(jpeg),
                                  field::InForm(jpeg, field::JpegForm::kEoiMissing),
                                  field::InForm(jpeg, field::JpegForm::kEoiDoubled),
                                  field::InForm(jpeg, field::JpegForm::kFillBeforeMarkers),
                                  field::InForm(jpeg, field::JpegForm::kFillBeforeEoi),
                                  field::InForm(jpeg, field::JpegForm::kAvi1Segment),
                                  field::InForm(jpeg, field::JpegForm::kArithmetic),
                                  Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)};
        for (const Bytes& v : variants)
          if (!v.empty() && !Write(dir, v)) return false;
      }
    }
    // The pictures TurboJPEG decodes straight to BGRA, and the lossless ones it leaves to
    // libavcodec.
    for (RgbMark mark : {RgbMark::kAdobeTransform0, RgbMark::kComponentIds})
      for (JpegChroma chroma : {JpegChroma::k444, JpegChroma::k420})
        if (!Write(dir, EncodeRgbCodedTestJpeg(pattern.data(), s[0], s[1], s[0] * 4,
                                               AV_PIX_FMT_BGRA, chroma, 4, mark)))
          return false;
    if (!Write(dir, EncodeLosslessTestJpeg(pattern.data(), s[0], s[1], s[0] * 4))) return false;
  }
  return true;
}

// The converter harness's header: source and target code indexes, output size, layout, flags,
// picture size, bit count index, four strides and the crop rectangle, each value stored with
// the harness's offset of 4; the pixel bytes follow.
bool ConverterSeeds(const std::string& dir) {
  const int w = 20, h = 10;
  for (int src = 0; src < kPixelFormatRows; ++src) {
    const uint32_t code = g_PixelFormatTable[src].nFourCC;
    const bool planar = code == FOURCC_YV12 || code == FOURCC_NV12;
    const int bytesPerPixel = code == FOURCC_RGB ? 3 : (planar ? 1 : (code == FOURCC_YUY2 || code == FOURCC_UYVY || code == FOURCC_yuv2 || code == FOURCC_YUV2) ? 2 : 4);
    for (int dst = 0; dst <= kPixelFormatRows; ++dst) {
      for (int shape = 0; shape < 3; ++shape) {
        const int outW = shape == 2 ? 12 : w, outH = shape == 2 ? 6 : h;
        const uint8_t layout = planar || shape == 1 ? 1 : 0;
        // bit count index: 3 = 24, 4 = 32, 2 = 16, 1 = 12
        const uint8_t bits = planar ? 1 : (bytesPerPixel == 3 ? 3 : bytesPerPixel == 2 ? 2 : 4);
        Bytes b = {(uint8_t)src, (uint8_t)dst, (uint8_t)(outW + 4), (uint8_t)(outH + 4), layout,
                   (uint8_t)(shape == 0 ? 0x00 : 0x80), (uint8_t)(w + 4), (uint8_t)(h + 4), bits};
        const int s0 = w * bytesPerPixel, s1 = planar ? (code == FOURCC_NV12 ? w : w / 2) : 0;
        for (int s : {s0, s1, s1, 0}) b.push_back((uint8_t)(s + 4));
        for (int c : {0, 0, 0, 0}) b.push_back((uint8_t)(c + 4));
        for (int i = 0; i < 64; ++i) b.push_back((uint8_t)(i * 37 + src));
        if (!Write(dir, b)) return false;
      }
    }
  }
  return true;
}

// The view harness's input: flags, then a BITMAPINFOHEADER's fields (width, height i32; planes,
// bit count u16; compression, size image u32), the window size, then pixel bytes.
bool ViewSeeds(const std::string& dir) {
  const uint16_t bitCounts[] = {32, 24, 16, 8, 0, 1};
  const int32_t sizes[][2] = {{8, 6}, {-8, 6}, {8, -6}, {0, 6}, {1, 1}, {100000, 2}};
  for (uint8_t view = 0; view < 2; ++view) {
    for (uint16_t bits : bitCounts) {
      for (const auto& s : sizes) {
        Bytes b = {view};
        Put32(b, (uint32_t)s[0]);
        Put32(b, (uint32_t)s[1]);
        b.push_back(1); b.push_back(0);
        b.push_back((uint8_t)bits); b.push_back((uint8_t)(bits >> 8));
        Put32(b, 0);
        Put32(b, (uint32_t)(8 * 6 * bits / 8));
        b.push_back(40); b.push_back(30);
        for (int i = 0; i < 8 * 6 * 4; ++i) b.push_back((uint8_t)(i * 13));
        if (!Write(dir, b)) return false;
      }
    }
  }
  return true;
}

// The stream-description harness's input: code index, width, height (i32), frame rate (f64),
// row-order mark, property kind, full-picture size (two i32), then frame bytes.
bool StreamInfoSeeds(const std::string& dir) {
  const double rates[] = {30.0, 0.0, -1.0, 1e-9, 1e300, 1000.5, 0.1, 5e-324};
  const int32_t sizes[][2] = {{32, 24}, {0, 0}, {-4, 24}, {1, 1}, {33, 17}, {100000, 100000}};
  for (int code = 0; code <= kPixelFormatRows + 1; ++code) {
    for (size_t i = 0; i < sizeof rates / sizeof rates[0]; ++i) {
      const auto& s = sizes[i % (sizeof sizes / sizeof sizes[0])];
      Bytes b = {(uint8_t)code};
      Put32(b, (uint32_t)s[0]);
      Put32(b, (uint32_t)s[1]);
      PutF64(b, rates[i]);
      Put32(b, (uint32_t)(i & 1));
      Put32(b, (i & 2) ? 7u : 0u);
      Put32(b, 0);
      Put32(b, 0);
      for (int k = 0; k < 64; ++k) b.push_back((uint8_t)(k * 29 + code));
      if (!Write(dir, b)) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: fuzz_seeds TARGET DIR\n");
    return 2;
  }
  const std::string target = argv[1], dir = argv[2];
  bool ok;
  if (target == "decoder_fuzzer") ok = DecoderSeeds(dir);
  else if (target == "converter_fuzzer") ok = ConverterSeeds(dir);
  else if (target == "view_fuzzer") ok = ViewSeeds(dir);
  else if (target == "stream_info_fuzzer") ok = StreamInfoSeeds(dir);
  else {
    fprintf(stderr, "fuzz_seeds: no seeds for %s\n", target.c_str());
    return 2;
  }
  if (!ok) {
    fprintf(stderr, "fuzz_seeds: could not write the seeds of %s into %s\n", target.c_str(), dir.c_str());
    return 1;
  }
  printf("%s: %d seeds in %s\n", target.c_str(), g_nWritten, dir.c_str());
  return 0;
}
