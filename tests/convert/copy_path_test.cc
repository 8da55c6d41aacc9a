// The direct copy path, RB10 to ARGB: the repacking of the 10-bit components, the row order
// under both row-order settings, publication, and frames it must skip.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "fakes/converter_probe.h"
#include "fakes/fake_source.h"
#include "fakes/log_capture.h"
#include "fakes/test_patterns.h"

namespace {

using testpat::RB10Word;

FakeSourceConfig Rb10Source(int w, int h, uint32_t kind, uint32_t mark = 0) {
  FakeSourceConfig c = FakeSourceConfig::Of(FOURCC_RB10, w, h);
  c.nPropertyKind = kind;
  c.nTopDownMark = mark;
  return c;
}

// Packs words into a packed 32-bit frame of w x h.
void PublishWords(FakeSource& src, const std::vector<uint32_t>& words, int w, int h, int64_t seq) {
  std::vector<uint8_t> bytes(words.size() * 4);
  memcpy(bytes.data(), words.data(), bytes.size());
  src.PublishPacked(std::move(bytes), w, h, 32, seq);
}

struct RepackCase {
  uint32_t hi, mid, lo, extra;  // components in bits 20-29, 10-19, 0-9; bits 30-31
  uint8_t b0, b1, b2;
};
const RepackCase kRepackCases[] = {
    {1023, 1023, 1023, 0, 0xFF, 0xFF, 0xFF},
    {1023, 0, 0, 0, 0xFF, 0x00, 0x00},
    {0, 0, 1023, 0, 0x00, 0x00, 0xFF},
    {0, 0, 3, 0, 0x00, 0x00, 0x00},       // the two low bits are dropped
    {512, 512, 512, 0, 0x80, 0x80, 0x80},
    {1023, 1023, 1023, 3, 0xFF, 0xFF, 0xFF},  // bits 30 and 31 change nothing
    {0, 0, 0, 3, 0x00, 0x00, 0x00},
    {4, 1020, 515, 2, 0x01, 0xFF, 0x80},
};

// One row of every case; the published frame holds bytes (b0, b1, b2, 0) for each.
TEST(CopyPathTest, RepacksTheTopEightBitsOfEachComponent) {
  const int w = (int)(sizeof kRepackCases / sizeof kRepackCases[0]), h = 2;
  FakeSource src(Rb10Source(w, h, CAPTURE_PROPERTY_KIND_DEFERRED));
  ConverterOwner conv(&src, FOURCC_ARGB, w, h);
  conv->UseCallerThread();
  ASSERT_EQ(S_OK, conv->Start());
  std::vector<uint32_t> words;
  for (int y = 0; y < h; ++y)
    for (const RepackCase& c : kRepackCases) words.push_back(RB10Word(c.hi, c.mid, c.lo, c.extra));
  PublishWords(src, words, w, h, 1);
  ASSERT_EQ(1, conv->ConvertFrameCopy());
  const FrameRecord* out = conv->OutFrame();
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(FRAME_LAYOUT_PACKED, out->nLayout);
  EXPECT_EQ(32, out->bmiHeader.biBitCount);
  EXPECT_EQ((DWORD)(4 * w * h), out->bmiHeader.biSizeImage);
  EXPECT_EQ(1, out->nSequence);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const RepackCase& c = kRepackCases[x];
      const uint8_t* p = out->pBits + 4 * (y * w + x);
      SCOPED_TRACE(x);
      EXPECT_EQ(c.b0, p[0]);
      EXPECT_EQ(c.b1, p[1]);
      EXPECT_EQ(c.b2, p[2]);
      EXPECT_EQ(0, p[3]);
    }
}

// Row order: rows stored top first (or unknown) are turned over; rows the source marks as
// stored bottom first (CAPTURE_PROPERTY_KIND_ROW_MARK, nTopDownMark not STREAMINFO_TOPDOWN_MARK) keep their order.
TEST(CopyPathTest, RowOrderFollowsTheSourceFlag) {
  struct Case {
    uint32_t kind, mark;
    bool turned;
  };
  const Case cases[] = {
      {CAPTURE_PROPERTY_KIND_DEFERRED, 0, true},
      {CAPTURE_PROPERTY_KIND_ROW_MARK, STREAMINFO_TOPDOWN_MARK, true},
      {CAPTURE_PROPERTY_KIND_ROW_MARK, 0, false},
  };
  const int w = 3, h = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " mark " + std::to_string(c.mark));
    FakeSource src(Rb10Source(w, h, c.kind, c.mark));
    ConverterOwner conv(&src, FOURCC_ARGB, w, h);
    conv->UseCallerThread();
    ASSERT_EQ(S_OK, conv->Start());
    std::vector<uint32_t> words;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) words.push_back(RB10Word((uint32_t)y << 2, (uint32_t)x << 2, 0));
    PublishWords(src, words, w, h, 7);
    ASSERT_EQ(1, conv->ConvertFrameCopy());
    const FrameRecord* out = conv->OutFrame();
    for (int r = 0; r < h; ++r) {
      const int d = c.turned ? h - 1 - r : r;
      for (int x = 0; x < w; ++x) {
        EXPECT_EQ(r, out->pBits[4 * (d * w + x)]) << "source row " << r;
        EXPECT_EQ(x, out->pBits[4 * (d * w + x) + 1]);
      }
    }
  }
}

// Stamps: a repeated stamp gives nothing and the frame back at once; each new frame is copied
// into the published record, which stays the same record.
TEST(CopyPathTest, PublishesEachNewStampIntoTheOutputRecord) {
  FakeSource src(Rb10Source(2, 2, CAPTURE_PROPERTY_KIND_DEFERRED));
  ConverterOwner conv(&src, FOURCC_ARGB, 2, 2);
  conv->UseCallerThread();
  ASSERT_EQ(S_OK, conv->Start());
  EXPECT_EQ(0, conv->ConvertFrameCopy()) << "no frame yet";
  EXPECT_EQ(1, src.CallCount("UnlockFrame"));
  PublishWords(src, std::vector<uint32_t>(4, RB10Word(1023, 0, 0)), 2, 2, 3);
  ASSERT_EQ(1, conv->ConvertFrameCopy());
  FrameRecord* out = conv->OutFrame();
  EXPECT_EQ(0, conv->ConvertFrameCopy()) << "same stamp";
  EXPECT_FALSE(src.IsFrameLocked());
  src.SetSequence(2);
  EXPECT_EQ(0, conv->ConvertFrameCopy()) << "older stamp";
  PublishWords(src, std::vector<uint32_t>(4, RB10Word(0, 0, 1023)), 2, 2, 4);
  ASSERT_EQ(1, conv->ConvertFrameCopy());
  EXPECT_EQ(out, conv->OutFrame());
  EXPECT_EQ(4, out->nSequence);
  EXPECT_EQ(0x00, out->pBits[0]);
  EXPECT_EQ(0xFF, out->pBits[2]);
  EXPECT_EQ(2, conv->FrameIn());
}

// A frame that is not a packed 32-bit picture of exactly the target size is skipped with a log
// line (never read beyond its pixels); the next good frame converts.
TEST(CopyPathTest, SkipsFramesThatAreNotOfTheTargetSize) {
  struct Case {
    const char* name;
    int w, h;
    uint16_t bits;
    int sizeDelta;  // bytes of pixels beyond (or below) w x h x 4
    bool planar;
  };
  const Case cases[] = {
      {"smaller", 4, 3, 32, 0, false},       {"larger", 8, 8, 32, 0, false},
      {"wider", 16, 2, 32, 0, false},        {"24-bit", 8, 4, 24, 0, false},
      {"pixels short", 8, 4, 32, -4, false}, {"planar record", 8, 4, 32, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    FakeSource src(Rb10Source(8, 4, CAPTURE_PROPERTY_KIND_DEFERRED));
    ConverterOwner conv(&src, FOURCC_ARGB, 8, 4);
    conv->UseCallerThread();
    ASSERT_EQ(S_OK, conv->Start());
    const size_t bytes = (size_t)(c.w * c.h * (c.bits / 8) + c.sizeDelta);
    if (c.planar) {
      src.PublishPlanar({std::vector<uint8_t>(bytes, 0x11)}, {4 * c.w}, c.w, c.h, 1);
    } else {
      src.PublishPacked(std::vector<uint8_t>(bytes, 0x11), c.w, c.h, c.bits, 1);
    }
    EXPECT_EQ(0, conv->ConvertFrameCopy());
    EXPECT_EQ(1, log.CountPrefix(L"Warn: [Color-Converter] ConvertFrameCopy Bad Src Frame"));
    EXPECT_FALSE(src.IsFrameLocked());
    EXPECT_EQ(0, conv->ConvertFrameCopy()) << "taken once";
    PublishWords(src, std::vector<uint32_t>(32, RB10Word(1023, 1023, 1023)), 8, 4, 2);
    ASSERT_EQ(1, conv->ConvertFrameCopy());
    EXPECT_EQ(0xFF, conv->OutFrame()->pBits[4 * 31]);
  }
}

// The dispatch sends RB10 to ARGB here and nowhere else: towards BGRA the scaling path reads
// the words as BGRA bytes.
TEST(CopyPathTest, DispatchTakesThisPathForRB10ToARGBOnly) {
  for (uint32_t dst : {FOURCC_ARGB, FOURCC_BGRA}) {
    SCOPED_TRACE(testpat::FourCCName(dst));
    LogCapture log;
    FakeSource src(Rb10Source(4, 2, CAPTURE_PROPERTY_KIND_DEFERRED));
    ConverterOwner conv(&src, dst, 4, 2);
    conv->UseCallerThread();
    ASSERT_EQ(S_OK, conv->Start());
    PublishWords(src, std::vector<uint32_t>(8, RB10Word(1023, 512, 0)), 4, 2, 1);
    ASSERT_EQ(1, conv->ConvertDispatch());
    const uint8_t* p = conv->OutFrame()->pBits;
    const bool copied = dst == FOURCC_ARGB;
    EXPECT_EQ(copied ? 0 : 1, log.CountPrefix(L"Info: [Color-Converter] ConvertFrameNormal Create"));
    uint32_t word = RB10Word(1023, 512, 0);
    const uint8_t* wb = reinterpret_cast<const uint8_t*>(&word);
    if (copied) {
      EXPECT_EQ(0xFF, p[0]);
      EXPECT_EQ(0x80, p[1]);
      EXPECT_EQ(0x00, p[2]);
    } else {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(wb[i], p[i]) << i;
    }
  }
}

}  // namespace
