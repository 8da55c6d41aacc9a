// DibImage: the header it builds, when it allocates (seen through its log lines, word for
// word), the caller's bits, and the sizes it refuses.
#include "view/dib_image.h"

#include <gtest/gtest.h>

#include "fakes/log_capture.h"

namespace {

const std::wstring kSuccess = L"IMAGE calloc success \n";
const std::wstring kFailed = L"IMAGE calloc failed \n";

std::wstring SizeLine(int cx, int cy, int nbitcount) {
  return L"IMAGE cx = " + std::to_wstring(cx) + L" ,cy =" + std::to_wstring(cy) +
         L" ,nbitcount =" + std::to_wstring(nbitcount) + L" \n";
}

TEST(DibImage, EmptySizeOnFreshImageAllocatesNothing) {
  LogCapture log;
  DibImage image;
  EXPECT_EQ(image.Create(0, 0, 0), 1);
  EXPECT_EQ(log.Lines(), std::vector<std::wstring>{SizeLine(0, 0, 0)});
  EXPECT_EQ(image.Header(), nullptr);
  EXPECT_EQ(image.Bits(), nullptr);
}

TEST(DibImage, ZeroSizeWithBitCountAllocatesHeaderAndFourBytes) {
  LogCapture log;
  DibImage image;
  EXPECT_EQ(image.Create(0, 0, 32), 1);
  EXPECT_EQ(log.Lines(), (std::vector<std::wstring>{SizeLine(0, 0, 32), kSuccess}));
  ASSERT_NE(image.Header(), nullptr);
  EXPECT_EQ(image.Header()->biSize, 40u);
  EXPECT_EQ(image.Header()->biSizeImage, 0u);
  EXPECT_EQ(image.Stride(), 0);
  ASSERT_NE(image.Bits(), nullptr);
  image.Bits()[3] = 1;  // the 4 bytes exist (ASan checks)
}

TEST(DibImage, AllocatesOnlyWhenSizeOrDepthChanges) {
  LogCapture log;
  DibImage image;
  EXPECT_EQ(image.Create(64, 48, 32), 1);
  EXPECT_EQ(log.Count(kSuccess), 1);
  BYTE* first = image.Bits();
  EXPECT_EQ(image.Create(64, 48, 32), 1);
  EXPECT_EQ(log.Count(kSuccess), 1);
  EXPECT_EQ(image.Bits(), first);
  EXPECT_EQ(image.Create(32, 48, 32), 1);
  EXPECT_EQ(log.Count(kSuccess), 2);
  EXPECT_EQ(image.Create(32, 48, 24), 1);
  EXPECT_EQ(log.Count(kSuccess), 3);
  EXPECT_EQ(log.Lines().size(), 3u);  // sizes of 1 and more log no size line
}

TEST(DibImage, HeaderStrideAndColourTable) {
  struct Case {
    int cx, cy, bits, stride;
  } const kCases[] = {{640, 480, 32, 2560}, {3, 2, 24, 12}, {5, 3, 8, 8}, {9, 1, 1, 4}, {7, 7, 4, 4}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.cx << "x" << c.cy << "x" << c.bits);
    DibImage image;
    ASSERT_EQ(image.Create(c.cx, c.cy, c.bits), 1);
    const BITMAPINFOHEADER* h = image.Header();
    EXPECT_EQ(image.Stride(), c.stride);
    EXPECT_EQ(h->biSize, 40u);
    EXPECT_EQ(h->biWidth, c.cx);
    EXPECT_EQ(h->biHeight, c.cy);  // positive: bottom-up
    EXPECT_EQ(h->biPlanes, 1);
    EXPECT_EQ(h->biBitCount, c.bits);
    EXPECT_EQ(h->biCompression, 0u);
    EXPECT_EQ(h->biSizeImage, static_cast<DWORD>(c.stride * c.cy));
    EXPECT_EQ(h->biXPelsPerMeter | h->biYPelsPerMeter | h->biClrUsed | h->biClrImportant, 0u);
    EXPECT_EQ(image.BitsOwnership(), DibImage::kBitsOwnedByImage);
    // The colour table of 2^bits zero entries follows the header (ASan checks its extent).
    if (c.bits <= 8) {
      const auto* table = reinterpret_cast<const RGBQUAD*>(h + 1);
      for (int i = 0; i < (1 << c.bits); ++i) {
        EXPECT_EQ(table[i].rgbBlue | table[i].rgbGreen | table[i].rgbRed | table[i].rgbReserved,
                  0);
      }
    }
    // stride x cy + 4 bytes of storage.
    image.Bits()[c.stride * c.cy + 3] = 0;
  }
}

TEST(DibImage, CallersBitsAreUsedAndNeverFreed) {
  LogCapture log;
  std::vector<BYTE> mine(16 * 16 * 4);
  {
    DibImage image;
    EXPECT_EQ(image.CreateWithBits(16, 16, mine.data(), 32), 1);
    EXPECT_EQ(image.Bits(), mine.data());
    EXPECT_EQ(image.BitsOwnership(), DibImage::kBitsOwnedByCaller);
    // A new size releases the header but leaves the caller's bits alone (ASan would report a
    // free of a vector's storage).
    EXPECT_EQ(image.CreateWithBits(8, 8, nullptr, 32), 1);
    EXPECT_NE(image.Bits(), mine.data());
    EXPECT_EQ(image.BitsOwnership(), DibImage::kBitsOwnedByImage);
    EXPECT_EQ(image.CreateWithBits(4, 4, mine.data(), 32), 1);
  }
  EXPECT_TRUE(log.Lines().empty());  // CreateWithBits writes no lines
}

// Sizes without valid storage are refused after the size line; the image keeps what it had.
TEST(DibImage, RefusesNegativeSizesAndBitCountsOutsideRange) {
  struct Case {
    int cx, cy, bits;
    bool sizeLine;
  } const kCases[] = {{-1, 10, 32, true}, {10, -1, 32, true}, {-5, -5, 0, true},
                      {10, 10, -8, true}, {10, 10, 33, false}, {10, 10, 64, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.cx << "x" << c.cy << "x" << c.bits);
    LogCapture log;
    DibImage image;
    ASSERT_EQ(image.Create(4, 4, 32), 1);
    BYTE* before = image.Bits();
    log.Clear();
    EXPECT_EQ(image.Create(c.cx, c.cy, c.bits), 0);
    EXPECT_EQ(image.CreateWithBits(c.cx, c.cy, nullptr, c.bits), 0);
    const std::vector<std::wstring> want =
        c.sizeLine ? std::vector<std::wstring>{SizeLine(c.cx, c.cy, c.bits), SizeLine(c.cx, c.cy, c.bits)}
                   : std::vector<std::wstring>{};
    EXPECT_EQ(log.Lines(), want);
    EXPECT_EQ(image.Bits(), before);
    EXPECT_EQ(image.Width(), 4);
  }
}

// A picture whose byte size does not fit the header's 32-bit biSizeImage can't be allocated.
TEST(DibImage, PictureTooLargeForTheHeaderFails) {
  LogCapture log;
  DibImage image;
  EXPECT_EQ(image.Create(65536, 65536, 32), 0);
  EXPECT_EQ(log.Lines(), std::vector<std::wstring>{kFailed});
  EXPECT_EQ(image.Header(), nullptr);
  EXPECT_EQ(image.Bits(), nullptr);
}

}  // namespace
