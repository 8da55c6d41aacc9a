// Tests of the decoder's two libraries and of the forms a frame may take: the header walk and
// the standard tables it puts into frames without tables of their own, frames that stand alone
// whatever came before, RGB-coded, arithmetic-coded, progressive and lossless pictures, how a
// damaged picture is treated, the buffers kept from frame to frame, and the colour of the
// pictures against libjpeg-turbo's own decoding.
#include <string.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>
#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "decode/jpeg_header.h"
#include "decoder_test_support.h"

using namespace decoder_test;

namespace {

// (capture_decoder_test.cc quiets libavcodec's log for the whole program.)

// Decodes one frame with a decoder that has seen `before` first; the picture's pixels, empty
// when there was none.
std::vector<uint8_t> DecodeAfter(const std::vector<std::vector<uint8_t>>& before,
                                 const std::vector<uint8_t>& frame, int width, int height) {
  FakeSource src(MjpegConfig(width, height));
  ProbeRef dec(&src);
  if (dec->Init() != S_OK) return {};
  int64_t seq = 0;
  for (const std::vector<uint8_t>& b : before) {
    src.PublishCoded(b, ++seq);
    FrameRecord* p = nullptr;
    dec->LockFrame(&p);
    dec->UnlockFrame(p);
  }
  src.PublishCoded(frame, ++seq);
  FrameRecord* p = nullptr;
  std::vector<uint8_t> px;
  if (dec->LockFrame(&p) == S_OK && p && p->bmiHeader.biWidth == width &&
      p->bmiHeader.biHeight == height && p->nSequence == seq)
    px = PixelsOf(*p);
  dec->UnlockFrame(p);
  return px;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& frame, int width, int height) {
  return DecodeAfter({}, frame, width, height);
}

// The Huffman tables of a picture's DHT segments, by class and id: the counts and values.
std::map<int, std::vector<uint8_t>> HuffmanTables(const std::vector<uint8_t>& jpeg) {
  std::map<int, std::vector<uint8_t>> tables;
  for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA;) {
    const size_t len = ((size_t)jpeg[at + 2] << 8) | jpeg[at + 3];
    if (jpeg[at + 1] == 0xC4) {
      for (size_t p = at + 4; p < at + 2 + len;) {
        size_t values = 0;
        for (int i = 0; i < 16; ++i) values += jpeg[p + 1 + i];
        tables[jpeg[p]].assign(jpeg.begin() + (ptrdiff_t)p + 1,
                               jpeg.begin() + (ptrdiff_t)(p + 17 + values));
        p += 17 + values;
      }
    }
    at += 2 + len;
  }
  return tables;
}

// ---------------------------------------------------------------------------------------------
// The header walk and the standard tables.

// The standard tables the decoder puts into frames without tables are those of the JPEG
// standard, as libavcodec's encoder writes them when told to use the standard ones.
TEST(JpegHeaderStandardTables, AreTheTablesOfTheStandard) {
  const std::vector<uint8_t> segment(kStandardHuffmanSegment,
                                     kStandardHuffmanSegment + kStandardHuffmanSegmentBytes);
  const std::vector<uint8_t> jpegOfSegment = [&] {
    std::vector<uint8_t> j = {0xFF, 0xD8};
    j.insert(j.end(), segment.begin(), segment.end());
    j.insert(j.end(), {0xFF, 0xDA});
    return j;
  }();
  const std::map<int, std::vector<uint8_t>> ours = HuffmanTables(jpegOfSegment);
  const std::map<int, std::vector<uint8_t>> encoders = HuffmanTables(MakePicture(64, 48).jpeg);
  EXPECT_EQ(ours.size(), 4u);
  EXPECT_EQ(ours, encoders);
}

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> (*make)(const std::vector<uint8_t>& good);
  bool bRead;
  unsigned nTables;     // DC 0, DC 1, AC 0, AC 1 as bits 0..3
  bool bNeedsStandard;
};

std::vector<uint8_t> Cut(const std::vector<uint8_t>& b, size_t n) {
  return std::vector<uint8_t>(b.begin(), b.begin() + (ptrdiff_t)std::min(n, b.size()));
}

const HeaderCase kHeaderCases[] = {
    {"WithTables", [](const std::vector<uint8_t>& g) { return g; }, true, 0xF, false},
    {"WithoutTables", [](const std::vector<uint8_t>& g) { return StripHuffmanTables(g); }, true,
     0, true},
    {"NotStartingWithSoi",
     [](const std::vector<uint8_t>& g) { return std::vector<uint8_t>(g.begin() + 1, g.end()); },
     false, 0, false},
    {"CutInTheHeader", [](const std::vector<uint8_t>& g) { return Cut(g, 40); }, false, 0, false},
    {"EndMarkerBeforeTheScan",
     [](const std::vector<uint8_t>& g) {
       std::vector<uint8_t> b = g;
       const uint8_t kEnd[] = {0xFF, 0xD9};
       b.insert(b.begin() + 2, kEnd, kEnd + 2);
       return b;
     },
     false, 0, false},
    {"TableOfAClassThatDoesNotExist",
     [](const std::vector<uint8_t>& g) {
       std::vector<uint8_t> b = g;
       for (size_t i = 2; i + 4 < b.size(); ++i)
         if (b[i] == 0xFF && b[i + 1] == 0xC4) {
           b[i + 4] = 0x20;
           break;
         }
       return b;
     },
     false, 0, false},
};

class JpegHeaderRead : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(JpegHeaderRead, WalksTheSegmentsUpToTheScan) {
  const HeaderCase& c = GetParam();
  const TestPicture pic = MakePicture(640, 480);
  const std::vector<uint8_t> bytes = c.make(pic.jpeg);
  JpegHeader h;
  ASSERT_EQ(ReadJpegHeader(bytes.data(), bytes.size(), &h), c.bRead);
  if (!c.bRead) return;
  EXPECT_EQ(h.nFrameMarker, 0xC0);
  EXPECT_EQ(h.nPrecision, 8);
  EXPECT_EQ(h.nWidth, 640);
  EXPECT_EQ(h.nHeight, 480);
  EXPECT_EQ(h.nComponents, 3);
  EXPECT_EQ(h.nTablesDefined, c.nTables);
  EXPECT_EQ(NeedsStandardTables(h), c.bNeedsStandard);
  EXPECT_TRUE(IsTurboJpegCoding(h));
  // The standard tables go where the picture's own tables start, or before the scan.
  ASSERT_LT(h.nTablesAt + 1, bytes.size());
  EXPECT_EQ(bytes[h.nTablesAt], 0xFF);
  EXPECT_EQ(bytes[h.nTablesAt + 1], c.nTables ? 0xC4 : 0xDA);
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegHeaderRead, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Every frame stands alone.

// A frame without tables after frames with tables optimised for other pictures decodes with
// the standard tables: exactly as a fresh decoder decodes it.
TEST(CaptureDecoderStandalone, FrameWithoutTablesAfterOptimisedTables) {
  for (JpegChroma chroma : {JpegChroma::k422, JpegChroma::k420}) {
    SCOPED_TRACE(chroma == JpegChroma::k422 ? "4:2:2" : "4:2:0");
    const TestPicture other = MakePicture(640, 480, chroma, 4, false);
    const TestPicture pic = MakePicture(640, 480, chroma);
    const std::vector<uint8_t> stripped = StripHuffmanTables(pic.jpeg);
    const std::vector<uint8_t> fresh = Decode(stripped, 640, 480);
    ASSERT_FALSE(fresh.empty());
    EXPECT_GE(PsnrBgr(fresh.data(), pic.pattern.data(), 640, 480), 35.0);
    EXPECT_EQ(DecodeAfter({other.jpeg, other.jpeg}, stripped, 640, 480), fresh);
  }
}

// ---------------------------------------------------------------------------------------------
// Colour transforms, codings and processes.

struct CodingCase {
  const char* name;
  // The frame, and the bytes whose decoding it must give exactly (empty: libjpeg-turbo's own
  // decoding of the frame is the reference).
  std::vector<uint8_t> (*make)(const TestPicture& pic);
  std::vector<uint8_t> (*sameAs)(const TestPicture& pic);
  double minPsnrPattern;
};

std::vector<uint8_t> Rgb(const TestPicture& pic, JpegChroma chroma, RgbMark mark) {
  return EncodeRgbCodedTestJpeg(pic.pattern.data(), pic.width, pic.height, pic.width * 4,
                                AV_PIX_FMT_BGRA, chroma, 2, mark);
}

std::vector<uint8_t> Progressive(const std::vector<uint8_t>& jpeg) {
  tjhandle tj = tjInitTransform();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjtransform t{};
  t.options = TJXOPT_PROGRESSIVE;
  std::vector<uint8_t> result;
  if (tj && tjTransform(tj, jpeg.data(), (unsigned long)jpeg.size(), 1, &out, &size, &t, 0) == 0)
    result.assign(out, out + size);
  tjFree(out);
  if (tj) tjDestroy(tj);
  return result;
}

const CodingCase kCodingCases[] = {
    // RGB-coded pictures: libjpeg-turbo's own colours, to the last bit.
    {"RgbAdobe444", [](const TestPicture& p) { return Rgb(p, JpegChroma::k444, RgbMark::kAdobeTransform0); },
     nullptr, 35.0},
    {"RgbAdobe420", [](const TestPicture& p) { return Rgb(p, JpegChroma::k420, RgbMark::kAdobeTransform0); },
     nullptr, 25.0},
    {"RgbComponentIds444",
     [](const TestPicture& p) { return Rgb(p, JpegChroma::k444, RgbMark::kComponentIds); }, nullptr, 35.0},
    {"RgbComponentIds422",
     [](const TestPicture& p) { return Rgb(p, JpegChroma::k422, RgbMark::kComponentIds); }, nullptr, 25.0},
    // The same coefficients in another process: exactly the picture of the baseline frame.
    {"Progressive", [](const TestPicture& p) { return Progressive(p.jpeg); },
     [](const TestPicture& p) { return p.jpeg; }, 35.0},
#if LVX_TEST_HAVE_JPEGLIB
    {"Arithmetic", [](const TestPicture& p) { return ToArithmeticCoding(p.jpeg); },
     [](const TestPicture& p) { return p.jpeg; }, 35.0},
    {"ArithmeticProgressive", [](const TestPicture& p) { return ToArithmeticCoding(Progressive(p.jpeg)); },
     [](const TestPicture& p) { return p.jpeg; }, 35.0},
#endif
};

class CaptureDecoderCoding : public ::testing::TestWithParam<CodingCase> {};

TEST_P(CaptureDecoderCoding, DecodesAsItsReference) {
  const CodingCase& c = GetParam();
  const int kSizes[][2] = {{640, 480}, {321, 241}};
  for (const auto& s : kSizes) {
    SCOPED_TRACE(::testing::Message() << s[0] << "x" << s[1]);
    const TestPicture pic = MakePicture(s[0], s[1]);
    const std::vector<uint8_t> frame = c.make(pic);
    ASSERT_FALSE(frame.empty());
    const std::vector<uint8_t> got = Decode(frame, s[0], s[1]);
    ASSERT_FALSE(got.empty());
    const std::vector<uint8_t> expected =
        c.sameAs ? Decode(c.sameAs(pic), s[0], s[1]) : TurboDecodeBgra(frame, s[0], s[1]);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(got == expected);
    EXPECT_GE(PsnrBgr(got.data(), pic.pattern.data(), s[0], s[1]), c.minPsnrPattern);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureDecoderCoding, ::testing::ValuesIn(kCodingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A lossless picture (which libjpeg-turbo refuses) is libavcodec's: every pixel exactly.
TEST(CaptureDecoderLossless, EveryPixelExactly) {
  for (const auto& s : {std::make_pair(64, 48), std::make_pair(33, 17)}) {
    SCOPED_TRACE(::testing::Message() << s.first << "x" << s.second);
    const std::vector<uint8_t> pattern = MakeColourPattern(s.first, s.second);
    const std::vector<uint8_t> frame =
        EncodeLosslessTestJpeg(pattern.data(), s.first, s.second, s.first * 4);
    const std::vector<uint8_t> got = Decode(frame, s.first, s.second);
    ASSERT_EQ(got.size(), pattern.size());
    EXPECT_TRUE(std::isinf(PsnrBgr(got.data(), pattern.data(), s.first, s.second)));
  }
}

// ---------------------------------------------------------------------------------------------
// Damaged pictures: libjpeg-turbo's warning (data cut short or corrupt) still gives the picture,
// with what came before the damage exactly as in the whole frame.
TEST(CaptureDecoderDamaged, TheRowsBeforeTheDamageAreExact) {
  for (JpegChroma chroma : {JpegChroma::k422, JpegChroma::k420}) {
    SCOPED_TRACE(chroma == JpegChroma::k422 ? "4:2:2" : "4:2:0");
    const TestPicture pic = MakePicture(640, 480, chroma);
    const std::vector<uint8_t> whole = Decode(pic.jpeg, 640, 480);
    ASSERT_FALSE(whole.empty());
    // Cut at 90 % of the bytes: the top 16 rows (one row of blocks) come long before that.
    const std::vector<uint8_t> cut = Cut(pic.jpeg, pic.jpeg.size() * 9 / 10);
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> scratch((size_t)640 * 480 * 4);
    EXPECT_EQ(tjDecompress2(tj, cut.data(), (unsigned long)cut.size(), scratch.data(), 640, 0, 480,
                            TJPF_BGRA, 0),
              -1);
    EXPECT_EQ(tjGetErrorCode(tj), TJERR_WARNING);
    tjDestroy(tj);
    const std::vector<uint8_t> got = Decode(cut, 640, 480);
    ASSERT_EQ(got.size(), whole.size());
    EXPECT_EQ(memcmp(got.data(), whole.data(), (size_t)640 * 16 * 4), 0);
    EXPECT_NE(got, whole);
  }
}

// ---------------------------------------------------------------------------------------------
// Buffers: one TurboJPEG handle made by Init, and while the size holds, frame after frame, the
// plane block, the input buffer and the output record stay the ones they were.
TEST(CaptureDecoderBuffers, NothingIsReMadeWhileTheSizeHolds) {
  FakeSource src(MjpegConfig(640, 480));
  ProbeRef dec(&src);
  EXPECT_FALSE(dec->TurboJpegOpen());
  ASSERT_EQ(dec->Init(), S_OK);
  EXPECT_TRUE(dec->TurboJpegOpen());
  const TestPicture small = MakePicture(640, 480);
  const TestPicture large = MakePicture(1280, 720);
  int64_t seq = 0;
  auto decode = [&](const TestPicture& p) {
    src.PublishCoded(p.jpeg, ++seq);
    FrameRecord* f = nullptr;
    EXPECT_EQ(dec->LockFrame(&f), S_OK);
    const uint8_t* bits = f ? f->pBits : nullptr;
    dec->UnlockFrame(f);
    return bits;
  };
  const uint8_t* bits = decode(small);
  const uint8_t* block = dec->PlaneBlock();
  const uint8_t* in = dec->InBuf();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(dec->PlaneBlockBytes(), (size_t)640 * 480 * 2);  // luma and two 4:2:2 chroma planes
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(decode(small), bits);
    EXPECT_EQ(dec->PlaneBlock(), block);
    EXPECT_EQ(dec->InBuf(), in);
  }
  decode(large);
  EXPECT_EQ(dec->PlaneBlockBytes(), (size_t)1280 * 720 * 2);
  const uint8_t* largeBlock = dec->PlaneBlock();
  decode(small);
  EXPECT_EQ(dec->PlaneBlock(), largeBlock);  // the block only grows
}

// ---------------------------------------------------------------------------------------------
// Colour: at least as close to libjpeg-turbo's own decoding as libavcodec's planes converted by
// libyuv (the decoder's pictures before TurboJPEG decoded them).
std::vector<uint8_t> LibavcodecWithLibyuv(const std::vector<uint8_t>& jpeg, int width, int height) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::vector<uint8_t> in(jpeg.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  memcpy(in.data(), jpeg.data(), jpeg.size());
  std::vector<uint8_t> out;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    packet->data = in.data();
    packet->size = (int)jpeg.size();
    if (avcodec_send_packet(ctx, packet) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
      out.assign((size_t)width * height * 4, 0);
      auto* conv = frame->format == AV_PIX_FMT_YUVJ420P ? &libyuv::I420ToARGBMatrix
                                                        : &libyuv::I422ToARGBMatrix;
      conv(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
           frame->linesize[2], out.data(), width * 4, &libyuv::kYuvJPEGConstants, width, height);
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

TEST(CaptureDecoderColour, AtLeastAsCloseToLibjpegTurboAsLibavcodecWithLibyuv) {
  const int kSizes[][2] = {{640, 480}, {641, 481}, {1280, 720}, {99, 67}};
  for (const auto& s : kSizes) {
    for (JpegChroma chroma : {JpegChroma::k422, JpegChroma::k420}) {
      SCOPED_TRACE(::testing::Message() << s[0] << "x" << s[1]
                                        << (chroma == JpegChroma::k422 ? " 4:2:2" : " 4:2:0"));
      const TestPicture pic = MakePicture(s[0], s[1], chroma);
      const std::vector<uint8_t> turbo = TurboDecodeBgra(pic.jpeg, s[0], s[1]);
      const std::vector<uint8_t> before = LibavcodecWithLibyuv(pic.jpeg, s[0], s[1]);
      const std::vector<uint8_t> now = Decode(pic.jpeg, s[0], s[1]);
      ASSERT_FALSE(turbo.empty());
      ASSERT_FALSE(before.empty());
      ASSERT_FALSE(now.empty());
      EXPECT_GE(PsnrBgr(now.data(), turbo.data(), s[0], s[1]),
                PsnrBgr(before.data(), turbo.data(), s[0], s[1]));
    }
  }
}

}  // namespace
