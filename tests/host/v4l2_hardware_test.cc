// The V4L2 source on the machine's own camera, when it has one: the source opens the first
// capture device, describes a mode it can read and delivers a frame. Without a camera the test
// reports a skip that says so.
#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "v4l2_source.h"

namespace {

TEST(V4l2HardwareTest, CapturesFromTheFirstCamera) {
  std::string error;
  V4l2Source::Options options;
  V4l2Source* source =
      V4l2Source::Create(SystemV4l2Device(), options, [](V4l2Source::Level, const std::string&) {},
                         &error);
  if (!source) GTEST_SKIP() << "no usable V4L2 capture device on this machine: " << error;
  StreamInfo info;
  ASSERT_EQ(source->GetStreamInfo(&info), S_OK);
  EXPECT_GT(info.nWidth, 0);
  EXPECT_GT(info.nHeight, 0);
  const HRESULT hr = source->Start();
  if (hr == CAPTURE_E_DEVICE_BUSY) {
    const std::string path = source->Path();
    source->Release();
    GTEST_SKIP() << "the camera " << path << " is in use by another program";
  }
  ASSERT_EQ(hr, S_OK);
  EXPECT_TRUE(WaitUntil([&] { return source->FramesProduced() > 0; }, 5000))
      << "a frame from " << source->Describe() << "; " << source->EndMessage();
  FrameRecord* f = nullptr;
  source->LockFrame(&f);
  EXPECT_NE(f, nullptr);
  if (f) {
    EXPECT_GE(f->nSequence, 1) << "a real frame";
  }
  source->UnlockFrame(f);
  source->Release();
}

}  // namespace
