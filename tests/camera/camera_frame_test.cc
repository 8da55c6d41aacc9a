// The camera adapter's own frame: made at the output size, reshaped to the converter's frames
// (packed or planar, every plane and stride) and copied plane by plane.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "camera/capture_camera_adapter.h"

namespace {

// A source record over storage the test owns; pixel bytes numbered so that a misplaced or
// missing byte shows.
struct SourceFrame {
  std::vector<uint8_t> block;
  FrameRecord record{};
};

SourceFrame PackedSource(int w, int h, int bitCount, uint8_t seed) {
  SourceFrame s;
  const size_t bytes = (size_t)w * h * bitCount / 8;
  s.block.resize(bytes);
  for (size_t i = 0; i < bytes; ++i) s.block[i] = (uint8_t)(i * 7 + seed);
  s.record.nFrameType = 2;
  s.record.nDataKind = FRAME_DATAKIND_PICTURE;
  s.record.nLayout = FRAME_LAYOUT_PACKED;
  s.record.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  s.record.bmiHeader.biWidth = w;
  s.record.bmiHeader.biHeight = h;
  s.record.bmiHeader.biBitCount = (WORD)bitCount;
  s.record.bmiHeader.biSizeImage = (DWORD)bytes;
  s.record.pBits = s.block.data();
  s.record.nSequence = 5;
  return s;
}

// A planar record: planes with the given strides and rows at the given offsets of one block.
SourceFrame PlanarSource(int w, int h, std::vector<int> strides, std::vector<int> rows,
                         std::vector<size_t> offsets, uint32_t chromaMode = 0) {
  SourceFrame s;
  size_t end = 0;
  for (size_t i = 0; i < strides.size(); ++i)
    end = std::max(end, offsets[i] + (size_t)strides[i] * rows[i]);
  s.block.resize(end);
  for (size_t i = 0; i < end; ++i) s.block[i] = (uint8_t)(i * 13 + 1);
  s.record.nFrameType = 2;
  s.record.nDataKind = FRAME_DATAKIND_PICTURE;
  s.record.nLayout = FRAME_LAYOUT_PLANAR;
  s.record.nChromaMode = chromaMode;
  s.record.nPlaneWidth = w;
  s.record.nPlaneHeight = h;
  for (size_t i = 0; i < strides.size(); ++i) {
    s.record.pPlane[i] = s.block.data() + offsets[i];
    s.record.nStride[i] = strides[i];
  }
  s.record.nSequence = 9;
  return s;
}

class CameraFrameTest : public ::testing::Test {
 protected:
  void TearDown() override { FreeCameraFrame(m_frame); }
  FrameRecord* m_frame = nullptr;
  CameraFrameShape m_shape;
};

}  // namespace

// The first frame: packed 32-bit at the output size, 0 x 0 for sizes that are not positive;
// its 1024 bytes of slack are writable (AddressSanitizer checks the block's end).
TEST_F(CameraFrameTest, FirstFrameAtTheOutputSize) {
  struct Case {
    int w, h;
    int expectW, expectH;
  } cases[] = {{320, 240, 320, 240}, {0, 0, 0, 0}, {-5, 10, 0, 0}, {7, 3, 7, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    FrameRecord* f = CreateCameraFrame(c.w, c.h, &m_shape);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nFrameType, 2u);
    EXPECT_EQ(f->nDataKind, FRAME_DATAKIND_PICTURE);
    EXPECT_EQ(f->nLayout, FRAME_LAYOUT_PACKED);
    EXPECT_EQ(f->bmiHeader.biSize, 40u);
    EXPECT_EQ(f->bmiHeader.biWidth, c.expectW);
    EXPECT_EQ(f->bmiHeader.biHeight, c.expectH);
    EXPECT_EQ(f->bmiHeader.biPlanes, 1);
    EXPECT_EQ(f->bmiHeader.biBitCount, 32);
    EXPECT_EQ(f->bmiHeader.biCompression, 0u);
    EXPECT_EQ(f->bmiHeader.biSizeImage, (DWORD)(c.expectW * c.expectH * 4));
    EXPECT_EQ(f->nSequence, 0);
    memset(f->pBits, 0xAB, f->bmiHeader.biSizeImage + 1024);
    FreeCameraFrame(f);
  }
  EXPECT_EQ(CreateCameraFrame(65536, 65536, &m_shape), nullptr) << "beyond 32-bit byte counts";
}

// Packed converter frames of another size or bit count reshape the record and copy the
// picture at once; frames of the same shape are copied only when asked, and the header and
// stamp stay the adapter's (biPlanes 1, nSequence 0).
TEST_F(CameraFrameTest, PackedFramesReshapeAndCopy) {
  m_frame = CreateCameraFrame(0, 0, &m_shape);
  ASSERT_NE(m_frame, nullptr);
  struct Step {
    int w, h, bits;
    uint8_t seed;
    bool copy;
    bool expectCopied;
  } steps[] = {
      {320, 240, 32, 1, false, true},  // new size: copied although not asked
      {320, 240, 32, 2, false, false}, // same shape, not asked: previous pixels stay
      {320, 240, 32, 3, true, true},
      {320, 240, 24, 4, false, true},  // RGB 24-bit
      {640, 480, 32, 5, true, true},
  };
  std::vector<uint8_t> expected;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << "x" << s.bits << " seed " << (int)s.seed);
    SourceFrame src = PackedSource(s.w, s.h, s.bits, s.seed);
    ASSERT_EQ(UpdateCameraFrame(&m_frame, &m_shape, src.record, s.copy), S_OK);
    if (s.expectCopied) expected = src.block;
    EXPECT_EQ(m_frame->nLayout, FRAME_LAYOUT_PACKED);
    EXPECT_EQ(m_frame->bmiHeader.biWidth, s.w);
    EXPECT_EQ(m_frame->bmiHeader.biHeight, s.h);
    EXPECT_EQ(m_frame->bmiHeader.biBitCount, s.bits);
    EXPECT_EQ(m_frame->bmiHeader.biSizeImage, src.record.bmiHeader.biSizeImage);
    EXPECT_EQ(m_frame->bmiHeader.biPlanes, 1);
    EXPECT_EQ(m_frame->nSequence, 0);
    EXPECT_NE(m_frame->pBits, src.record.pBits);
    ASSERT_EQ(expected.size(), m_frame->bmiHeader.biSizeImage);
    EXPECT_EQ(memcmp(m_frame->pBits, expected.data(), expected.size()), 0);
  }
  // A packed record of the same size and bit count that describes two planes by its strides
  // (NV12 in one block) is a shape of its own: the strides come along.
  SourceFrame nv12 = PackedSource(640, 480, 32, 6);
  nv12.record.nStride[0] = 640;
  nv12.record.nStride[1] = 640;
  ASSERT_EQ(UpdateCameraFrame(&m_frame, &m_shape, nv12.record, false), S_OK);
  EXPECT_EQ(m_frame->nStride[0], 640);
  EXPECT_EQ(m_frame->nStride[1], 640);
  EXPECT_EQ(memcmp(m_frame->pBits, nv12.block.data(), nv12.block.size()), 0);
}

// Planar converter frames are copied in their own shape: every plane with its stride and
// rows, at the offsets it has in the producer's block (so a consumer finds the planes in the
// producer's arrangement), or one after another when the planes do not lie in one block.
TEST_F(CameraFrameTest, PlanarFramesKeepEveryPlane) {
  struct Case {
    const char* name;
    int w, h;
    std::vector<int> strides, rows;
    std::vector<size_t> offsets;
    uint32_t chromaMode;
    bool sameOffsets;
  } cases[] = {
      // YV12 as the scaling path makes it: U right after Y, then V.
      {"yv12", 7, 5, {7, 4, 4}, {5, 3, 3}, {0, 35, 47}, 0, true},
      // 4:2:0 with the plane at index 2 first in memory and a spare alpha plane, which is not
      // handed out.
      {"yv12 alpha", 16, 4, {16, 8, 8, 16}, {4, 2, 2, 4}, {0, 80, 64, 96}, 0, true},
      // YUY2: one plane of two bytes per pixel.
      {"yuy2", 6, 3, {12}, {3}, {0}, 0, true},
      // chroma with full height (chroma mode bits 4 to 7 set).
      {"422 planar", 4, 4, {4, 2, 2}, {4, 4, 4}, {0, 16, 24}, 0x10, true},
      // planes far apart: laid one after another in the copy.
      {"scattered", 4, 2, {4, 2, 2}, {2, 1, 1}, {0, 4096, 8192}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreeCameraFrame(m_frame);
    m_frame = CreateCameraFrame(4, 4, &m_shape);
    SourceFrame src = PlanarSource(c.w, c.h, c.strides, c.rows, c.offsets, c.chromaMode);
    ASSERT_EQ(UpdateCameraFrame(&m_frame, &m_shape, src.record, true), S_OK);
    EXPECT_EQ(m_frame->nLayout, FRAME_LAYOUT_PLANAR);
    EXPECT_EQ(m_frame->nPlaneWidth, c.w);
    EXPECT_EQ(m_frame->nPlaneHeight, c.h);
    EXPECT_EQ(m_frame->nChromaMode, c.chromaMode);
    EXPECT_EQ(m_frame->nSequence, 0);
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      if (i >= c.strides.size() || i == 3) {
        EXPECT_EQ(m_frame->pPlane[i], nullptr);
        continue;
      }
      ASSERT_NE(m_frame->pPlane[i], nullptr);
      EXPECT_EQ(m_frame->nStride[i], c.strides[i]);
      if (c.sameOffsets) {
        EXPECT_EQ((size_t)(m_frame->pPlane[i] - m_frame->pPlane[0]), c.offsets[i]);
      }
      EXPECT_EQ(memcmp(m_frame->pPlane[i], src.record.pPlane[i], (size_t)c.strides[i] * c.rows[i]), 0);
    }
    if (!c.sameOffsets) {
      EXPECT_EQ(m_frame->pPlane[1] - m_frame->pPlane[0], c.strides[0] * c.rows[0]);
      EXPECT_EQ(m_frame->pPlane[2] - m_frame->pPlane[1], c.strides[1] * c.rows[1]);
    }
  }
}

// Planar records of one size whose strides differ (an aligned record after a plain one) keep
// the adapter's record and block; each picture is copied row by row into it.
TEST_F(CameraFrameTest, PlanarStridesChangeWithoutANewRecord) {
  const int w = 10, h = 4;
  SourceFrame plain = PlanarSource(w, h, {10, 5, 5}, {4, 2, 2}, {0, 40, 50});
  SourceFrame aligned = PlanarSource(w, h, {16, 8, 8, 16}, {4, 2, 2, 4}, {0, 64, 80, 96});
  m_frame = CreateCameraFrame(4, 4, &m_shape);
  ASSERT_EQ(UpdateCameraFrame(&m_frame, &m_shape, plain.record, true), S_OK);
  FrameRecord* const record = m_frame;
  uint8_t* const block = m_frame->pPlane[0];
  for (const SourceFrame* src : {&aligned, &plain, &aligned}) {
    SCOPED_TRACE(src->record.nStride[0]);
    ASSERT_EQ(UpdateCameraFrame(&m_frame, &m_shape, src->record, true), S_OK);
    EXPECT_EQ(m_frame, record);
    EXPECT_EQ(m_frame->pPlane[0], block);
    EXPECT_EQ(m_frame->pPlane[3], nullptr);
    const int rows[3] = {h, h / 2, h / 2}, bytes[3] = {w, w / 2, w / 2};
    for (int i = 0; i < 3; ++i)
      for (int y = 0; y < rows[i]; ++y)
        EXPECT_EQ(memcmp(m_frame->pPlane[i] + y * m_frame->nStride[i],
                         src->record.pPlane[i] + y * src->record.nStride[i], (size_t)bytes[i]),
                  0)
            << "plane " << i << " row " << y;
  }
}

// Records that are no readable picture leave the adapter's frame as it was.
TEST_F(CameraFrameTest, UnreadableRecordsAreRefused) {
  m_frame = CreateCameraFrame(8, 8, &m_shape);
  ASSERT_NE(m_frame, nullptr);
  FrameRecord* before = m_frame;
  SourceFrame good = PackedSource(8, 8, 32, 1);
  struct Case {
    const char* name;
    void (*spoil)(FrameRecord*);
  } cases[] = {
      {"coded bytes", [](FrameRecord* r) { r->nDataKind = FRAME_DATAKIND_CODED; }},
      {"no pixels", [](FrameRecord* r) { r->pBits = nullptr; }},
      {"zero width", [](FrameRecord* r) { r->bmiHeader.biWidth = 0; }},
      {"zero size", [](FrameRecord* r) { r->bmiHeader.biSizeImage = 0; }},
      {"layout 2", [](FrameRecord* r) { r->nLayout = FRAME_LAYOUT_CODED; }},
      {"planar without plane 0", [](FrameRecord* r) {
         r->nLayout = FRAME_LAYOUT_PLANAR;
         memset(r->pPlane, 0, sizeof r->pPlane);
         r->nPlaneWidth = r->nPlaneHeight = 8;
       }},
      {"planar negative stride", [](FrameRecord* r) {
         uint8_t* p = r->pBits;
         r->nLayout = FRAME_LAYOUT_PLANAR;
         memset(r->pPlane, 0, sizeof r->pPlane);
         r->pPlane[0] = p;
         r->nPlaneWidth = r->nPlaneHeight = 8;
         r->nStride[0] = -8;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRecord bad = good.record;
    c.spoil(&bad);
    EXPECT_EQ(UpdateCameraFrame(&m_frame, &m_shape, bad, true), E_FAIL);
    EXPECT_EQ(m_frame, before);
    EXPECT_EQ(m_frame->bmiHeader.biWidth, 8);
  }
}
