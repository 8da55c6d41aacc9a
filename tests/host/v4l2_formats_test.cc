// The enumeration of a device's formats, sizes and rates, its listing, and the choice of the
// mode to ask for.
#include <string.h>

#include <gtest/gtest.h>

#include "fake_v4l2_device.h"
#include "v4l2_formats.h"
#include "v4l2_test_support.h"

namespace {

// Enumerates what the fake offers through the device interface.
std::vector<V4l2Format> Enumerate(FakeV4l2Device& dev) {
  int fd = dev.Open("/dev/video0", 0);
  EXPECT_GE(fd, 0);
  std::vector<V4l2Format> formats;
  EXPECT_EQ(EnumerateV4l2Formats(dev, fd, &formats), 0);
  dev.Close(fd);
  return formats;
}

// The listing reads like `v4l2-ctl --list-formats-ext`: index, code, description with the
// compressed flag, every size and every rate as seconds and frames per second.
TEST(V4l2FormatsTest, ListingShowsEveryFormatSizeAndRate) {
  FakeV4l2Device dev;
  dev.SetFormats(WebcamFormats());
  EXPECT_EQ(FormatV4l2Listing(Enumerate(dev)),
            "ioctl: VIDIOC_ENUM_FMT\n"
            "\tType: Video Capture\n"
            "\n"
            "\t[0]: 'MJPG' (Motion-JPEG, compressed)\n"
            "\t\tSize: Discrete 1920x1080\n"
            "\t\t\tInterval: Discrete 0.067s (15.000 fps)\n"
            "\t\tSize: Discrete 1280x720\n"
            "\t\t\tInterval: Discrete 0.033s (30.000 fps)\n"
            "\t\t\tInterval: Discrete 0.067s (15.000 fps)\n"
            "\t\tSize: Discrete 640x480\n"
            "\t\t\tInterval: Discrete 0.033s (30.000 fps)\n"
            "\t\t\tInterval: Discrete 0.067s (15.000 fps)\n"
            "\t[1]: 'YUYV' (YUYV 4:2:2)\n"
            "\t\tSize: Discrete 640x480\n"
            "\t\t\tInterval: Discrete 0.033s (30.000 fps)\n"
            "\t\t\tInterval: Discrete 0.067s (15.000 fps)\n"
            "\t\tSize: Discrete 320x240\n"
            "\t\t\tInterval: Discrete 0.033s (30.000 fps)\n");
}

// Ranges of sizes and of rates are listed as ranges.
TEST(V4l2FormatsTest, ListingShowsStepwiseRanges) {
  V4l2Format f;
  f.pixelformat = V4L2_PIX_FMT_NV12;
  f.description = "Y/UV 4:2:0";
  f.sizeType = V4L2_FRMSIZE_TYPE_STEPWISE;
  f.stepwise = {16, 1920, 16, 16, 1080, 8};
  V4l2Size largest;
  largest.width = 1920;
  largest.height = 1080;
  largest.rates.type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
  largest.rates.min = {1, 60};
  largest.rates.max = {1, 1};
  f.sizes.push_back(largest);
  EXPECT_EQ(FormatV4l2Listing({f}),
            "ioctl: VIDIOC_ENUM_FMT\n\tType: Video Capture\n\n"
            "\t[0]: 'NV12' (Y/UV 4:2:0)\n"
            "\t\tSize: Stepwise 16x16 - 1920x1080 with step 16/8\n"
            "\t\t\tInterval: Continuous 0.017s - 1.000s (1.000-60.000 fps)\n");
}

struct ChoiceCase {
  const char* name;
  std::vector<FakeV4l2Device::Format> formats;
  V4l2Request request;
  uint32_t pixelformat, width, height;
  double fps;
};

std::vector<FakeV4l2Device::Format> NoFastMjpeg() {
  return {{V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{1280, 720, {15}}}},
          {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{1280, 720, {10}}, {640, 480, {30}}}}};
}

const ChoiceCase kChoices[] = {
    // The largest MJPG size at 30 fps or more: 1920x1080 only reaches 15.
    {"DefaultLargestMjpgAt30", WebcamFormats(), {}, V4L2_PIX_FMT_MJPEG, 1280, 720, 30},
    // No MJPG size reaches 30 fps: YUYV, at its largest size that does.
    {"DefaultYuyvWithoutFastMjpg", NoFastMjpeg(), {}, V4L2_PIX_FMT_YUYV, 640, 480, 30},
    // The slowest rate that still reaches 30 is taken over a faster one.
    {"DefaultRateThirtyOverSixty",
     {{V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{1280, 720, {60, 30}}}}}, {}, V4L2_PIX_FMT_MJPEG,
     1280, 720, 30},
    // Nothing reaches 30 fps: the first readable format, largest size, fastest rate.
    {"DefaultNothingFast",
     {{V4L2_PIX_FMT_UYVY, "UYVY 4:2:2", {{800, 600, {5, 10}}, {320, 240, {20}}}}}, {},
     V4L2_PIX_FMT_UYVY, 800, 600, 10},
    // A format the host cannot read is passed over.
    {"SkipsUnreadable",
     {{V4L2_PIX_FMT_H264, "H.264", {{1920, 1080, {30}}}},
      {V4L2_PIX_FMT_NV12, "Y/UV 4:2:0", {{1280, 720, {30}}}}},
     {}, V4L2_PIX_FMT_NV12, 1280, 720, 30},
    // What the user asks for is asked of the driver as it stands.
    {"RequestAsked", WebcamFormats(), {V4L2_PIX_FMT_YUYV, 320, 240, 30}, V4L2_PIX_FMT_YUYV, 320,
     240, 30},
    {"RequestUnofferedSize", WebcamFormats(), {V4L2_PIX_FMT_MJPEG, 800, 600, 25},
     V4L2_PIX_FMT_MJPEG, 800, 600, 25},
    // A requested rate picks the largest size that reaches it.
    {"RequestRateOnly", WebcamFormats(), {0, 0, 0, 15}, V4L2_PIX_FMT_MJPEG, 1920, 1080, 15},
    // A requested size that MJPG does not offer at 30 fps chooses YUYV.
    {"RequestSizeOnly", WebcamFormats(), {0, 320, 240, 0}, V4L2_PIX_FMT_YUYV, 320, 240, 30},
};

class V4l2ChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(V4l2ChoiceTest, ChoosesTheMode) {
  const ChoiceCase& c = GetParam();
  FakeV4l2Device dev;
  dev.SetFormats(c.formats);
  V4l2Mode mode;
  std::string error;
  ASSERT_TRUE(ChooseV4l2Mode(Enumerate(dev), c.request, &mode, &error)) << error;
  EXPECT_EQ(FourCCName(mode.pixelformat), FourCCName(c.pixelformat));
  EXPECT_EQ(mode.width, c.width);
  EXPECT_EQ(mode.height, c.height);
  EXPECT_NEAR(V4l2Fps(mode.interval), c.fps, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, V4l2ChoiceTest, ::testing::ValuesIn(kChoices),
                         [](const ::testing::TestParamInfo<ChoiceCase>& i) {
                           return std::string(i.param.name);
                         });

// A device without any readable format, and a request for a format it lacks, are refused
// with what it does offer.
TEST(V4l2FormatsTest, RefusesWhatCannotBeRead) {
  FakeV4l2Device dev;
  dev.SetFormats({{V4L2_PIX_FMT_H264, "H.264", {{1920, 1080, {30}}}}});
  V4l2Mode mode;
  std::string error;
  EXPECT_FALSE(ChooseV4l2Mode(Enumerate(dev), V4l2Request(), &mode, &error));
  EXPECT_EQ(error,
            "the camera offers none of the formats this host reads (MJPG, YUYV, UYVY, NV12); "
            "it offers H264");

  dev.SetFormats(WebcamFormats());
  V4l2Request nv12;
  nv12.pixelformat = V4L2_PIX_FMT_NV12;
  EXPECT_FALSE(ChooseV4l2Mode(Enumerate(dev), nv12, &mode, &error));
  EXPECT_EQ(error, "the camera does not offer NV12; it offers MJPG, YUYV");
}

}  // namespace
