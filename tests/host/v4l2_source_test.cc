// The V4L2 source on a fake camera: what it asks of the driver, what it describes, which
// devices it refuses, how it reports a busy device and the other failures of Start, and that
// every stop gives the buffers and the descriptor back.
#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include "v4l2_test_support.h"

namespace {

using Call = FakeV4l2Device::Call;

struct NegotiationCase {
  const char* name;
  V4l2Request request;
  // What the driver does instead of granting the nearest offered mode (0: nothing).
  uint32_t forcedFormat, forcedWidth, forcedHeight;
  double forcedFps;  // < 0: none; 0: the driver sets no rate
  // Asked of S_FMT and S_PARM.
  uint32_t askedFormat, askedWidth, askedHeight;
  double askedFps;
  // Described in StreamInfo.
  uint32_t fourcc;
  int32_t width, height;
  double fps;
  const char* note;  // the message about the difference, or null when there is none
};

const NegotiationCase kNegotiations[] = {
    {"DefaultGranted", {}, 0, 0, 0, -1, V4L2_PIX_FMT_MJPEG, 1280, 720, 30, FOURCC_MJPG, 1280,
     720, 30, nullptr},
    {"YuyvAsked", {V4L2_PIX_FMT_YUYV, 320, 240, 30}, 0, 0, 0, -1, V4L2_PIX_FMT_YUYV, 320, 240,
     30, FOURCC_YUY2, 320, 240, 30, nullptr},
    // An unoffered size: the driver gives its nearest, the description says so, and so does
    // the console.
    {"SizeAdjusted", {V4L2_PIX_FMT_YUYV, 600, 400, 30}, 0, 0, 0, -1, V4L2_PIX_FMT_YUYV, 600, 400,
     30, FOURCC_YUY2, 640, 480, 30,
     "asked /dev/video0 for YUYV 600x400 at 30 fps, the driver granted YUYV 640x480 at 30 fps"},
    {"RateAdjusted", {V4L2_PIX_FMT_MJPEG, 1920, 1080, 30}, 0, 0, 0, -1, V4L2_PIX_FMT_MJPEG, 1920,
     1080, 30, FOURCC_MJPG, 1920, 1080, 15,
     "asked /dev/video0 for MJPG 1920x1080 at 30 fps, the driver granted MJPG 1920x1080 at 15 "
     "fps"},
    // A driver that answers with another format than asked.
    {"FormatChanged", {V4L2_PIX_FMT_MJPEG, 640, 480, 30}, V4L2_PIX_FMT_YUYV, 640, 480, -1,
     V4L2_PIX_FMT_MJPEG, 640, 480, 30, FOURCC_YUY2, 640, 480, 30,
     "asked /dev/video0 for MJPG 640x480 at 30 fps, the driver granted YUYV 640x480 at 30 fps"},
    {"NoRateControl", {V4L2_PIX_FMT_YUYV, 640, 480, 15}, 0, 0, 0, 0, V4L2_PIX_FMT_YUYV, 640, 480,
     15, FOURCC_YUY2, 640, 480, 15, "/dev/video0 sets no frame rate; taking 15 fps"},
};

class V4l2NegotiationTest : public V4l2SourceTest,
                            public ::testing::WithParamInterface<NegotiationCase> {};

TEST_P(V4l2NegotiationTest, AsksDescribesAndTellsTheDifference) {
  const NegotiationCase& c = GetParam();
  m_dev.SetFormats(WebcamFormats());
  if (c.forcedFormat) m_dev.ForceFormat(c.forcedFormat, c.forcedWidth, c.forcedHeight);
  if (c.forcedFps >= 0) m_dev.ForceFps(c.forcedFps);
  ASSERT_TRUE(MakeSource(c.request)) << m_error;

  const v4l2_pix_format asked = m_dev.LastFormatAsked();
  EXPECT_EQ(FourCCName(asked.pixelformat), FourCCName(c.askedFormat));
  EXPECT_EQ(asked.width, c.askedWidth);
  EXPECT_EQ(asked.height, c.askedHeight);
  EXPECT_NEAR(V4l2Fps(m_dev.LastIntervalAsked()), c.askedFps, 1e-6);

  const StreamInfo info = Info();
  EXPECT_EQ(FourCCName(info.nFourCC), FourCCName(c.fourcc));
  EXPECT_EQ(info.nWidth, c.width);
  EXPECT_EQ(info.nHeight, c.height);
  EXPECT_NEAR(info.dFrameRate, c.fps, 1e-6);
  EXPECT_EQ(info.nTopDownMark, STREAMINFO_TOPDOWN_MARK) << "V4L2 pictures are top row first";
  EXPECT_EQ(info.nHost4, -1) << "the rest is the default description";

  if (c.note)
    EXPECT_EQ(m_log.All(), std::string("info: ") + c.note + "\n");
  else
    EXPECT_EQ(m_log.All(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, V4l2NegotiationTest, ::testing::ValuesIn(kNegotiations),
                         [](const ::testing::TestParamInfo<NegotiationCase>& i) {
                           return std::string(i.param.name);
                         });

// Devices that do not capture video with streaming I/O are refused with a message that says
// which and why; without a named device the first capture device is taken.
TEST_F(V4l2SourceTest, RefusesDevicesThatCannotCapture) {
  m_dev.SetFormats(WebcamFormats());
  m_dev.SetNodes({"/dev/video0", "/dev/video1", "/dev/video2", "/dev/video3"});
  m_dev.SetCaps("/dev/video0", V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING);
  m_dev.SetCaps("/dev/video1", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE);
  m_dev.SetCaps("/dev/video2", V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING);
  const struct {
    const char* path;
    const char* error;
  } kRefusals[] = {
      {"/dev/video0", "/dev/video0 (Fake Camera) is not a video capture device"},
      {"/dev/video1",
       "/dev/video1 (Fake Camera) has no streaming I/O (memory-mapped buffers), which this host "
       "needs"},
      {"/dev/video2",
       "/dev/video2 (Fake Camera) captures only multi-planar video, which this host does not "
       "read"},
      {"/dev/video9", "no such device: /dev/video9"},
  };
  for (const auto& r : kRefusals) {
    SCOPED_TRACE(r.path);
    EXPECT_FALSE(MakeSource(V4l2Request(), r.path));
    EXPECT_EQ(m_error, r.error);
    EXPECT_EQ(m_dev.OpenDescriptors(), 0);
  }

  ASSERT_TRUE(MakeSource()) << m_error;
  EXPECT_EQ(m_source->Path(), "/dev/video3");
  EXPECT_EQ(m_source->Describe(), "camera /dev/video3 (Fake Camera) MJPG 1280x720 at 30 fps");
  ReleaseSource();

  m_dev.SetNodes({"/dev/video0"});
  EXPECT_FALSE(MakeSource());
  EXPECT_EQ(m_error,
            "no camera: none of the /dev/video* devices captures video with streaming I/O");
  m_dev.SetNodes({});
  EXPECT_FALSE(MakeSource());
  EXPECT_EQ(m_error, "no camera: there is no /dev/video* device");
  ExpectAllGivenBack();
}

// The --list text: the device line, then the formats.
TEST_F(V4l2SourceTest, ListNamesTheDeviceAndItsFormats) {
  m_dev.SetFormats(WebcamFormats());
  std::string text;
  ASSERT_TRUE(V4l2Source::List(m_dev, "", &text, &m_error)) << m_error;
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "/dev/video0: Fake Camera (fakecam)\n");
  EXPECT_NE(text.find("\t[1]: 'YUYV' (YUYV 4:2:2)\n"), std::string::npos) << text;
  EXPECT_EQ(m_dev.OpenDescriptors(), 0);
}

struct StartFailure {
  const char* name;
  Call call;
  int err;
  HRESULT hr;
  const char* message;
};

const StartFailure kStartFailures[] = {
    {"OpenBusy", Call::kOpen, EBUSY, CAPTURE_E_DEVICE_BUSY,
     "camera /dev/video0 is in use by another program"},
    {"SetFormatBusy", Call::kSFmt, EBUSY, CAPTURE_E_DEVICE_BUSY,
     "camera /dev/video0 is in use by another program"},
    {"RequestBuffersBusy", Call::kReqBufs, EBUSY, CAPTURE_E_DEVICE_BUSY,
     "camera /dev/video0 is in use by another program"},
    {"StreamOnBusy", Call::kStreamOn, EBUSY, CAPTURE_E_DEVICE_BUSY,
     "camera /dev/video0 is in use by another program"},
    {"StreamOnUnplugged", Call::kStreamOn, ENODEV, E_FAIL,
     "camera /dev/video0 was unplugged (VIDIOC_STREAMON: no such device)"},
    {"QueryBufferIo", Call::kQueryBuf, EIO, E_FAIL,
     "camera /dev/video0 stopped with an input/output error (VIDIOC_QUERYBUF); unplug it and "
     "plug it in again"},
    {"MapNoMemory", Call::kMmap, ENOMEM, E_FAIL,
     "camera /dev/video0: mmap failed: Cannot allocate memory"},
    {"QueueInvalid", Call::kQBuf, EINVAL, E_FAIL,
     "camera /dev/video0: VIDIOC_QBUF failed: Invalid argument"},
};

class V4l2StartFailureTest : public V4l2SourceTest,
                             public ::testing::WithParamInterface<StartFailure> {};

// Start fails with its own code and message, leaves the device closed with nothing mapped,
// and works once the device is free again.
TEST_P(V4l2StartFailureTest, FailsClosesAndStartsLater) {
  const StartFailure& c = GetParam();
  m_dev.SetFormats(WebcamFormats());
  ASSERT_TRUE(MakeSource()) << m_error;
  // The first Start after creation reopens only after a failure; close the device by stopping.
  m_source->StopCapture();
  m_dev.FailNext(c.call, c.err);
  EXPECT_EQ(m_source->Start(), c.hr);
  ASSERT_FALSE(m_log.Lines().empty());
  EXPECT_EQ(m_log.Lines().back(), std::string("error: ") + c.message);
  ExpectAllGivenBack();

  m_dev.QueueFrames(1);
  ASSERT_EQ(m_source->Start(), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return m_source->FramesProduced() == 1; }));
  m_source->StopCapture();
  ExpectAllGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Cases, V4l2StartFailureTest, ::testing::ValuesIn(kStartFailures),
                         [](const ::testing::TestParamInfo<StartFailure>& i) {
                           return std::string(i.param.name);
                         });

// A camera that is busy already when the source is made still gives a source, described by
// what it would ask for; Start answers busy until the camera is free, then captures in the
// mode it described.
TEST_F(V4l2SourceTest, BusyAtCreationStartsOnceFree) {
  m_dev.SetFormats(WebcamFormats());
  m_dev.FailNext(Call::kSFmt, EBUSY, 2);
  ASSERT_TRUE(MakeSource()) << m_error;
  EXPECT_EQ(m_log.All(),
            "error: camera /dev/video0 is in use by another program; starting will try again\n");
  StreamInfo info = Info();
  EXPECT_EQ(FourCCName(info.nFourCC), "MJPG");
  EXPECT_EQ(info.nWidth, 1280);
  EXPECT_EQ(info.nHeight, 720);
  EXPECT_EQ(m_dev.OpenDescriptors(), 0);

  EXPECT_EQ(m_source->Start(), CAPTURE_E_DEVICE_BUSY);
  ExpectAllGivenBack();
  m_dev.QueueFrames(1);
  ASSERT_EQ(m_source->Start(), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return m_source->FramesProduced() == 1; }));
}

// A camera that gives another mode when it is free than the one described is refused: the
// module built its chain from the description.
TEST_F(V4l2SourceTest, RefusesAModeOtherThanDescribed) {
  m_dev.SetFormats(WebcamFormats());
  m_dev.FailNext(Call::kOpen, EBUSY);
  ASSERT_TRUE(MakeSource(V4l2Request(), "/dev/video0")) << m_error;
  m_dev.ForceFormat(V4L2_PIX_FMT_YUYV, 640, 480);
  EXPECT_EQ(m_source->Start(), E_FAIL);
  ASSERT_FALSE(m_log.Lines().empty());
  EXPECT_EQ(m_log.Lines().back(),
            "error: camera /dev/video0 now gives YUYV 640x480 at 30 fps instead of the MJPG "
            "1280x720 at 30 fps it described");
  ExpectAllGivenBack();
}

// The stop commands and the last Release each stop streaming, unmap every buffer and close
// the device, whether or not a consumer still holds a frame; the held record stays readable.
TEST_F(V4l2SourceTest, StopGivesEverythingBack) {
  m_dev.SetFormats(WebcamFormats());
  for (uint32_t command : {CAPTURE_CMD_STOP, CAPTURE_CMD_STOP_SIGNAL_3, CAPTURE_CMD_STOP_SIGNAL_4}) {
    SCOPED_TRACE(command);
    V4l2Request yuyv;
    yuyv.pixelformat = V4L2_PIX_FMT_YUYV;
    ASSERT_TRUE(MakeSource(yuyv)) << m_error;
    const int delivered = m_dev.FramesDelivered();
    m_dev.QueueFrames(1);
    ASSERT_EQ(m_source->Start(), S_OK);
    EXPECT_EQ(m_dev.MappedBuffers(), 4);
    ASSERT_TRUE(WaitUntil([&] { return m_source->FramesProduced() == 1; }));
    FrameRecord* f = nullptr;
    ASSERT_EQ(m_source->LockFrame(&f), S_OK);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(m_source->Control(command, nullptr), S_OK);
    ExpectAllGivenBack();
    EXPECT_EQ(m_dev.Calls(Call::kStreamOff), m_dev.Calls(Call::kStreamOn));
    const std::vector<uint8_t> expected = m_dev.Picture(delivered);
    EXPECT_EQ(memcmp(f->pPlane[0], expected.data(), expected.size()), 0);
    m_source->UnlockFrame(f);
    ReleaseSource();
  }
  // Released while capturing.
  ASSERT_TRUE(MakeSource()) << m_error;
  ASSERT_EQ(m_source->Start(), S_OK);
  ReleaseSource();
  ExpectAllGivenBack();
}

}  // namespace
