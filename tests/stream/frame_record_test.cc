// The frame-record module: record fields, plane offsets inside the one pixel block, initial
// contents, release, the planar copy, over tables of sizes and formats, and the description of
// a record's planes.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "stream/frame_record.h"

namespace {

bool AllBytes(const uint8_t* p, size_t n, uint8_t v) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != v) return false;
  return true;
}

void ExpectCommon(const FrameRecord* f) {
  EXPECT_EQ(2u, f->nFrameType);
  EXPECT_EQ(FRAME_DATAKIND_PICTURE, f->nDataKind);
  // Bytes outside the shapes stay zero.
  for (uint8_t b : f->bReserved80) ASSERT_EQ(0, b);
}

struct YUV12Case {
  bool aligned;
  int width, height;
  int stride, cstride;
  int crOffset, cbOffset, alphaOffset;  // -1: no alpha plane
  int blockBytes;                       // planes and slack
};
// 5 x 3: Y 15, chroma 3 x 2 = 6 each; 640 x 480: 307200 + 2 x 76800; aligned 100 x 50: stride
// 112, Y 5600, chroma 56 x 25 = 1400; aligned 64 x 48 keeps 64.
const YUV12Case kYUV12Cases[] = {
    {false, 5, 3, 5, 3, 15, 21, -1, 539},
    {false, 640, 480, 640, 320, 307200, 384000, -1, 461312},
    {false, 1, 1, 1, 1, 1, 2, -1, 515},
    {true, 100, 50, 112, 56, 5600, 7000, 8400, 14512},
    {true, 64, 48, 64, 32, 3072, 3840, 4608, 8192},
    {true, 17, 3, 32, 16, 96, 128, 160, 768},
};

TEST(FrameBuffersTest, YUV12FramesHaveTheirStridesPlanesAndBlackPicture) {
  for (const YUV12Case& c : kYUV12Cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                 (c.aligned ? " aligned" : ""));
    FrameRecord* f = c.aligned ? CreateYUV12FrameAligned(c.width, c.height)
                               : CreateYUV12Frame(c.width, c.height);
    ASSERT_NE(nullptr, f);
    ExpectCommon(f);
    EXPECT_EQ(FRAME_LAYOUT_PLANAR, f->nLayout);
    EXPECT_EQ(0u, f->nChromaMode);
    EXPECT_EQ(c.width, f->nPlaneWidth);
    EXPECT_EQ(c.height, f->nPlaneHeight);
    EXPECT_EQ(c.stride, f->nStride[0]);
    EXPECT_EQ(c.cstride, f->nStride[1]);
    EXPECT_EQ(c.cstride, f->nStride[2]);
    EXPECT_EQ(c.stride, f->nStride[3]);
    EXPECT_EQ(-1, f->nSequence);
    EXPECT_EQ(-1, f->nReserved128);
    EXPECT_EQ(0u, f->nReserved136);
    const uint8_t* block = f->pPlane[0];
    EXPECT_EQ(c.crOffset, f->pPlane[2] - block);
    EXPECT_EQ(c.cbOffset, f->pPlane[1] - block);
    const int ysize = c.crOffset, csize = c.cbOffset - c.crOffset;
    EXPECT_TRUE(AllBytes(block, (size_t)ysize, 16));
    EXPECT_TRUE(AllBytes(block + ysize, (size_t)(2 * csize), 128));
    if (c.alphaOffset < 0) {
      EXPECT_EQ(nullptr, f->pPlane[3]);
      EXPECT_EQ(c.blockBytes, ysize + 2 * csize + kYUV12FrameSlack);
    } else {
      ASSERT_NE(nullptr, f->pPlane[3]);
      EXPECT_EQ(c.alphaOffset, f->pPlane[3] - block);
      EXPECT_TRUE(AllBytes(f->pPlane[3], (size_t)ysize, 255));
      EXPECT_EQ(c.blockBytes, 2 * ysize + 2 * csize + kYUV12FrameSlack);
    }
    // The slack belongs to the block: writing it is in bounds (AddressSanitizer checks).
    memset(f->pPlane[0] + c.blockBytes - kYUV12FrameSlack, 0, kYUV12FrameSlack);
    FreeYUV12Frame(f);
  }
}

struct CreateFrameCase {
  int layout, format, width, height;
  int bitCount, sizeImage;           // layout 0
  int stride0, stride1, stride2;     // nStride
  int cbOffset, crOffset;            // layout 1, YUV420P; -1 when not set
};
const CreateFrameCase kCreateFrameCases[] = {
    {0, AV_PIX_FMT_ARGB, 640, 480, 32, 1228800, 0, 0, 0, -1, -1},
    {0, AV_PIX_FMT_BGRA, 3, 5, 32, 60, 0, 0, 0, -1, -1},
    {0, AV_PIX_FMT_BGR24, 640, 480, 24, 921600, 0, 0, 0, -1, -1},
    {0, AV_PIX_FMT_RGB24, 641, 3, 24, 5769, 0, 0, 0, -1, -1},
    // NV12 in one block: 12 bits per pixel, the bytes of both planes (luma, then chroma pairs
    // of (height + 1) / 2 rows), luma stride, chroma stride of whole pairs.
    {0, AV_PIX_FMT_NV12, 640, 480, 12, 460800, 640, 640, 0, -1, -1},
    {0, AV_PIX_FMT_NV12, 641, 481, 12, 641 * 481 + 642 * 241, 641, 642, 0, -1, -1},
    {0, AV_PIX_FMT_NV12, 1, 1, 12, 3, 1, 2, 0, -1, -1},
    {1, AV_PIX_FMT_YUYV422, 640, 480, 0, 0, 1280, 0, 0, -1, -1},
    {1, AV_PIX_FMT_UYVY422, 7, 2, 0, 0, 14, 0, 0, -1, -1},
    {1, AV_PIX_FMT_YUV420P, 640, 480, 0, 0, 640, 320, 320, 307200, 384000},
    {1, AV_PIX_FMT_YUV420P, 5, 3, 0, 0, 5, 3, 3, 15, 21},
};

TEST(FrameBuffersTest, CreateFrameGivesTheTargetShape) {
  for (const CreateFrameCase& c : kCreateFrameCases) {
    SCOPED_TRACE("layout " + std::to_string(c.layout) + " format " + std::to_string(c.format) +
                 " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    FrameRecord* f = reinterpret_cast<FrameRecord*>(1);
    CreateFrame(c.layout, c.format, c.width, c.height, &f);
    ASSERT_NE(nullptr, f);
    ExpectCommon(f);
    EXPECT_EQ((uint32_t)c.layout, f->nLayout);
    EXPECT_EQ(0, f->nSequence);
    uint8_t* block;
    if (c.layout == 0) {
      EXPECT_EQ(40u, f->bmiHeader.biSize);
      EXPECT_EQ(c.width, f->bmiHeader.biWidth);
      EXPECT_EQ(c.height, f->bmiHeader.biHeight);
      EXPECT_EQ(0, f->bmiHeader.biPlanes);
      EXPECT_EQ(c.bitCount, f->bmiHeader.biBitCount);
      EXPECT_EQ(0u, f->bmiHeader.biCompression);
      EXPECT_EQ((DWORD)c.sizeImage, f->bmiHeader.biSizeImage);
      block = f->pBits;
    } else {
      EXPECT_EQ(c.width, f->nPlaneWidth);
      EXPECT_EQ(c.height, f->nPlaneHeight);
      block = f->pPlane[0];
      if (c.cbOffset >= 0) {
        EXPECT_EQ(c.cbOffset, f->pPlane[1] - block);
        EXPECT_EQ(c.crOffset, f->pPlane[2] - block);
      } else {
        EXPECT_EQ(nullptr, f->pPlane[1]);
        EXPECT_EQ(nullptr, f->pPlane[2]);
      }
      EXPECT_EQ(nullptr, f->pPlane[3]);
    }
    EXPECT_EQ(c.stride0, f->nStride[0]);
    EXPECT_EQ(c.stride1, f->nStride[1]);
    EXPECT_EQ(c.stride2, f->nStride[2]);
    ASSERT_NE(nullptr, block);
    // The block is width x height x 8 bytes whatever the format: its last byte is writable.
    block[(size_t)c.width * c.height * 8 - 1] = 0;
    FreeFrame(f);
  }
}

TEST(FrameBuffersTest, CreationRefusesSizesItCannotHold) {
  struct Case {
    int width, height;
  };
  const Case cases[] = {{0, 10}, {10, 0}, {-4, 4}, {4, -4}, {100000, 100000}, {46341, 46341}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    FrameRecord* f = reinterpret_cast<FrameRecord*>(1);
    CreateFrame(0, AV_PIX_FMT_BGRA, c.width, c.height, &f);
    EXPECT_EQ(nullptr, f);
    CreateFrame(1, AV_PIX_FMT_YUV420P, c.width, c.height, &f);
    EXPECT_EQ(nullptr, f);
    EXPECT_EQ(nullptr, CreateYUV12Frame(c.width, c.height));
    EXPECT_EQ(nullptr, CreateYUV12FrameAligned(c.width, c.height));
  }
  // A layout without pixels gives a record of the common settings only.
  FrameRecord* coded = nullptr;
  CreateFrame(2, AV_PIX_FMT_BGRA, 16, 16, &coded);
  ASSERT_NE(nullptr, coded);
  EXPECT_EQ(2u, coded->nLayout);
  EXPECT_EQ(nullptr, coded->pBits);
  FreeFrame(coded);
  FreeFrame(nullptr);
  FreeYUV12Frame(nullptr);
}

// Fills every plane byte with a pattern that tells plane, row and column apart.
void FillPattern(FrameRecord* f, int rows, uint8_t salt) {
  const int crows = (rows + 1) / 2;
  for (int p = 0; p < 4; ++p) {
    if (!f->pPlane[p]) continue;
    const int n = (p == 1 || p == 2) ? crows : rows;
    for (int r = 0; r < n; ++r)
      for (int x = 0; x < f->nStride[p]; ++x)
        f->pPlane[p][(size_t)r * f->nStride[p] + x] = (uint8_t)(salt + p * 61 + r * 7 + x * 3);
  }
}

// Every destination row equals the source row at the source's stride, for the destination's
// row length; the bytes after the destination's planes (the slack) are not written.
void ExpectCopied(const FrameRecord* dst, const FrameRecord* src, int chromaRows) {
  const int h = dst->nPlaneHeight;
  for (int p = 0; p < 4; ++p) {
    if (!dst->pPlane[p] || !src->pPlane[p]) continue;
    const int n = (p == 1 || p == 2) ? chromaRows : h;
    for (int r = 0; r < n; ++r)
      ASSERT_EQ(0, memcmp(dst->pPlane[p] + (size_t)r * dst->nStride[p],
                          src->pPlane[p] + (size_t)r * src->nStride[p], (size_t)dst->nStride[p]))
          << "plane " << p << " row " << r;
  }
}

TEST(FrameBuffersTest, CopyYUV12FrameCopiesRowsAtEachSidesStride) {
  struct Case {
    int srcW, dstW, h;
    bool srcAligned, dstAligned;
    uint32_t chromaMode;
  };
  const Case cases[] = {
      {100, 100, 50, true, false, 0},   // strides 112/56/56 into 100/50/50
      {64, 64, 48, true, true, 0},      // equal strides: one block per plane
      {100, 100, 50, true, true, 0x10}, // bits 4..7: chroma rows as many as luma rows
      {33, 33, 7, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.srcW) + "->" + std::to_string(c.dstW) + " mode " +
                 std::to_string(c.chromaMode));
    FrameRecord* src = c.srcAligned ? CreateYUV12FrameAligned(c.srcW, c.h * 2)
                                    : CreateYUV12Frame(c.srcW, c.h * 2);
    // A destination for full-height chroma is one of twice the height, told it has h rows.
    const int dstAllocH = c.chromaMode ? 2 * c.h : c.h;
    FrameRecord* dst = c.dstAligned ? CreateYUV12FrameAligned(c.dstW, dstAllocH)
                                    : CreateYUV12Frame(c.dstW, dstAllocH);
    ASSERT_NE(nullptr, src);
    ASSERT_NE(nullptr, dst);
    dst->nPlaneHeight = c.h;
    src->nChromaMode = c.chromaMode;
    FillPattern(src, c.h * 2, 1);
    const FrameRecord before = *dst;
    CopyYUV12Frame(dst, src);
    const int chromaRows = c.chromaMode ? c.h : (c.h + 1) / 2;
    ExpectCopied(dst, src, chromaRows);
    EXPECT_EQ(0, memcmp(&before, dst, sizeof before)) << "no field of dst changes";
    FreeYUV12Frame(src);
    FreeYUV12Frame(dst);
  }
}

TEST(FrameBuffersTest, CopyYUV12FrameIgnoresNullAndMismatchedRecords) {
  FrameRecord* src = CreateYUV12Frame(8, 4);
  FrameRecord* dst = CreateYUV12Frame(8, 4);
  FillPattern(src, 4, 9);
  CopyYUV12Frame(dst, nullptr);
  CopyYUV12Frame(nullptr, src);
  src->nDataKind = FRAME_DATAKIND_CODED;
  CopyYUV12Frame(dst, src);
  EXPECT_TRUE(AllBytes(dst->pPlane[0], 32, 16)) << "dst untouched";
  src->nDataKind = FRAME_DATAKIND_PICTURE;  // freed by the block of its real shape
  FreeYUV12Frame(src);
  FreeYUV12Frame(dst);
}

// A packed BGRA picture and planar YV12 pictures: the planes found, and the records refused.
TEST(FrameRecordTest, DescribeFrameFindsAndChecksThePlanes) {
  std::vector<uint8_t> px(16 * 8 * 4);
  FrameRecord f{};
  f.nDataKind = FRAME_DATAKIND_PICTURE;
  f.nLayout = FRAME_LAYOUT_PACKED;
  f.bmiHeader.biWidth = 16;
  f.bmiHeader.biHeight = -8;
  f.bmiHeader.biBitCount = 32;
  f.bmiHeader.biSizeImage = (DWORD)px.size();
  f.pBits = px.data();
  FramePlanes pic;
  ASSERT_EQ(kFrameOk, DescribeFrame(f, AV_PIX_FMT_BGRA, &pic));
  EXPECT_EQ(16, pic.width);
  EXPECT_EQ(8, pic.height);
  EXPECT_EQ(px.data(), pic.plane[0].p);
  EXPECT_EQ(64, pic.plane[0].stride);
  EXPECT_EQ(px.data() + px.size(), pic.plane[0].pHi);
  f.bmiHeader.biSizeImage -= 1;
  EXPECT_EQ(kFrameTooSmall, DescribeFrame(f, AV_PIX_FMT_BGRA, &pic)) << "a byte short";
  f.bmiHeader.biSizeImage += 1;
  f.bmiHeader.biWidth = 0;
  EXPECT_EQ(kFrameEmpty, DescribeFrame(f, AV_PIX_FMT_BGRA, &pic));
  f.bmiHeader.biWidth = 16;
  f.pBits = nullptr;
  EXPECT_EQ(kFrameNoPixels, DescribeFrame(f, AV_PIX_FMT_BGRA, &pic));
  f.pBits = px.data();
  f.bmiHeader.biBitCount = 24;
  EXPECT_EQ(kFrameBadHeader, DescribeFrame(f, AV_PIX_FMT_BGRA, &pic)) << "bytes per pixel of another format";

  // YV12 with only pPlane[0]: a planar record gives no size for its block, so chroma it does
  // not name is not looked for: refused.
  std::vector<uint8_t> block(16 * 8 + 2 * 8 * 4);
  FrameRecord p{};
  p.nDataKind = FRAME_DATAKIND_PICTURE;
  p.nLayout = FRAME_LAYOUT_PLANAR;
  p.nPlaneWidth = 16;
  p.nPlaneHeight = 8;
  p.nStride[0] = 16;
  p.pPlane[0] = block.data();
  EXPECT_EQ(kFrameNoPixels, DescribeFrame(p, AV_PIX_FMT_YUV420P, &pic));
  // Separate planes as given; half a set, or a stride below the row, is refused.
  p.pPlane[1] = block.data() + 128;
  p.pPlane[2] = block.data() + 160;
  p.nStride[1] = p.nStride[2] = 8;
  ASSERT_EQ(kFrameOk, DescribeFrame(p, AV_PIX_FMT_YUV420P, &pic));
  EXPECT_EQ(block.data() + 128, pic.plane[1].p);
  // A record that stores Cr at pPlane[1] says so, and is read that way round.
  p.nPlaneOrder = FRAME_PLANE_ORDER_CR_CB;
  ASSERT_EQ(kFrameOk, DescribeFrame(p, AV_PIX_FMT_YUV420P, &pic));
  EXPECT_EQ(block.data() + 160, pic.plane[1].p);  // Cb
  EXPECT_EQ(block.data() + 128, pic.plane[2].p);  // Cr
  p.nPlaneOrder = FRAME_PLANE_ORDER_CB_CR;
  p.nStride[2] = 7;
  EXPECT_EQ(kFrameTooSmall, DescribeFrame(p, AV_PIX_FMT_YUV420P, &pic));
  p.nStride[2] = 8;
  p.pPlane[2] = nullptr;
  EXPECT_EQ(kFrameNoPixels, DescribeFrame(p, AV_PIX_FMT_YUV420P, &pic));
  // Coded bytes are not a picture, and a format outside the table has no description.
  EXPECT_EQ(kFrameBadFormat, DescribeFrame(f, -1, &pic));
  p.nDataKind = FRAME_DATAKIND_CODED;
  EXPECT_EQ(kFrameNotPicture, DescribeFrame(p, AV_PIX_FMT_YUV420P, &pic));
}

// One allocator and one free rule: a record of each shape with a block of its own, freed by
// FreeFrame through the block of its shape (AddressSanitizer sees a wrong or missing free).
TEST(FrameRecordTest, CreateFrameWithBlockAndFreeFrameForEveryShape) {
  const struct {
    uint32_t layout;
    uint32_t kind;
  } shapes[] = {{FRAME_LAYOUT_PACKED, FRAME_DATAKIND_PICTURE},
                {FRAME_LAYOUT_PLANAR, FRAME_DATAKIND_PICTURE},
                {FRAME_LAYOUT_CODED, FRAME_DATAKIND_CODED}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.layout);
    FrameRecord* f = CreateFrameWithBlock(s.layout, 1000);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(FRAME_TYPE_PICTURE, f->nFrameType);
    EXPECT_EQ(s.kind, f->nDataKind);
    EXPECT_EQ(s.layout, f->nLayout);
    uint8_t* block = s.layout == FRAME_LAYOUT_PACKED   ? f->pBits
                     : s.layout == FRAME_LAYOUT_PLANAR ? f->pPlane[0]
                                                       : f->pData;
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, (uintptr_t)block % 64) << "aligned for the vector code";
    memset(block, 0x5A, 1000);  // the whole block is the record's
    if (s.layout == FRAME_LAYOUT_CODED) {
      EXPECT_EQ(1000, f->nDataCapacity);
    }
    FreeFrame(f);
  }
  EXPECT_EQ(nullptr, CreateFrameWithBlock(FRAME_LAYOUT_PACKED, 0));
  EXPECT_EQ(nullptr, CreateFrameWithBlock(7, 100));
  FreeFrame(nullptr);
}

}  // namespace
