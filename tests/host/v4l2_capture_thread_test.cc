// The V4L2 source's capture thread on a fake camera: the hand-out of frames under the frame
// lock, the copies of YUYV, UYVY, NV12 and MJPG pictures, dropped buffers, retried calls, the
// end of the capture on an unplugged or failing camera, and the camera adapter of the module
// taking frames from it.
#include <errno.h>
#include <string.h>

#include <gtest/gtest.h>

#include "camera/capture_camera_adapter.h"
#include "fakes/fake_source.h"
#include "fakes/mjpeg_test_encoder.h"
#include "fakes/test_patterns.h"
#include "v4l2_test_support.h"

namespace {

using Call = FakeV4l2Device::Call;

class V4l2CaptureThreadTest : public V4l2SourceTest {
 protected:
  // A source capturing pixelformat at w x h, started.
  void StartCapture(uint32_t pixelformat, uint32_t w, uint32_t h) {
    m_dev.SetFormats({{pixelformat, "picture", {{w, h, {30}}}}});
    V4l2Request r;
    r.pixelformat = pixelformat;
    ASSERT_TRUE(MakeSource(r)) << m_error;
    ASSERT_EQ(m_source->Start(), S_OK);
  }
  bool WaitFrames(int64_t n) {
    return WaitUntil([&] { return m_source->FramesProduced() >= n; });
  }
};

// The picture in the record handed out, as tight rows.
std::vector<uint8_t> RecordPicture(const FrameRecord& f, uint32_t pixelformat) {
  const size_t w = (size_t)f.nPlaneWidth, h = (size_t)f.nPlaneHeight;
  std::vector<uint8_t> p;
  const size_t row = pixelformat == V4L2_PIX_FMT_NV12 ? w : 2 * w;
  for (size_t y = 0; y < h; ++y)
    p.insert(p.end(), f.pPlane[0] + y * f.nStride[0], f.pPlane[0] + y * f.nStride[0] + row);
  if (pixelformat == V4L2_PIX_FMT_NV12)
    for (size_t y = 0; y < (h + 1) / 2; ++y)
      p.insert(p.end(), f.pPlane[1] + y * f.nStride[1], f.pPlane[1] + y * f.nStride[1] + w);
  return p;
}

struct PictureCase {
  const char* name;
  uint32_t pixelformat;
  uint32_t width, height, padding;
  uint32_t fourcc;
};

const PictureCase kPictures[] = {
    {"Yuyv", V4L2_PIX_FMT_YUYV, 64, 48, 0, FOURCC_YUY2},
    {"YuyvPaddedRows", V4L2_PIX_FMT_YUYV, 62, 30, 36, FOURCC_YUY2},
    {"Uyvy", V4L2_PIX_FMT_UYVY, 64, 48, 0, FOURCC_UYVY},
    {"Nv12PaddedRows", V4L2_PIX_FMT_NV12, 66, 50, 62, FOURCC_NV12},
};

class V4l2PictureThreadTest : public V4l2CaptureThreadTest,
                              public ::testing::WithParamInterface<PictureCase> {};

// Each frame's picture comes out with the driver's row padding left out, with the driver's
// time stamp and a rising nSequence.
TEST_P(V4l2PictureThreadTest, CopiesEachPicture) {
  const PictureCase& c = GetParam();
  m_dev.SetRowPadding(c.padding);
  StartCapture(c.pixelformat, c.width, c.height);
  EXPECT_EQ(FourCCName(Info().nFourCC), FourCCName(c.fourcc));
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    m_dev.QueueFrames(1);
    ASSERT_TRUE(WaitFrames(n + 1));
    FrameRecord* f = nullptr;
    ASSERT_EQ(m_source->LockFrame(&f), S_OK);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nSequence, n + 1);
    EXPECT_EQ(f->nDataKind, FRAME_DATAKIND_PICTURE);
    EXPECT_EQ(f->nLayout, FRAME_LAYOUT_PLANAR);
    EXPECT_EQ(f->nPlaneWidth, (int)c.width);
    EXPECT_EQ(f->nPlaneHeight, (int)c.height);
    EXPECT_EQ(m_source->TimestampNS(f), FakeV4l2Device::TimestampNS(n));
    EXPECT_EQ(RecordPicture(*f, c.pixelformat), m_dev.Picture(n));
    m_source->UnlockFrame(f);
  }
  EXPECT_EQ(m_source->FramesDropped(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, V4l2PictureThreadTest, ::testing::ValuesIn(kPictures),
                         [](const ::testing::TestParamInfo<PictureCase>& i) {
                           return std::string(i.param.name);
                         });

// A held frame stays unchanged while the camera delivers more; a second LockFrame meanwhile
// gets nothing; after UnlockFrame the newest frame comes, with a higher nSequence.
TEST_F(V4l2CaptureThreadTest, HeldFrameIsNeverOverwritten) {
  StartCapture(V4L2_PIX_FMT_YUYV, 64, 48);
  m_dev.QueueFrames(1);
  ASSERT_TRUE(WaitFrames(1));
  FrameRecord* held = nullptr;
  ASSERT_EQ(m_source->LockFrame(&held), S_OK);
  ASSERT_NE(held, nullptr);
  const std::vector<uint8_t> before = RecordPicture(*held, V4L2_PIX_FMT_YUYV);

  m_dev.QueueFrames(10);
  ASSERT_TRUE(WaitFrames(11)) << "the capture thread does not wait for the consumer";
  EXPECT_EQ(held->nSequence, 1);
  EXPECT_EQ(RecordPicture(*held, V4L2_PIX_FMT_YUYV), before);
  FrameRecord* second = reinterpret_cast<FrameRecord*>(1);
  EXPECT_EQ(m_source->LockFrame(&second), E_FAIL);
  EXPECT_EQ(second, nullptr);
  m_source->UnlockFrame(nullptr);  // a consumer's null unlock after the failed lock

  FrameRecord* next = nullptr;
  ASSERT_EQ(m_source->LockFrame(&next), S_OK);
  EXPECT_NE(next, held);
  EXPECT_EQ(next->nSequence, 11);
  EXPECT_EQ(RecordPicture(*next, V4L2_PIX_FMT_YUYV), m_dev.Picture(10));
  m_source->UnlockFrame(next);
}

// A consumer and the capture thread at full speed: every handed-out frame is whole (its
// picture the one the device delivered under that number) and stays so while it is held.
TEST_F(V4l2CaptureThreadTest, ConsumerRacingTheCapture) {
  StartCapture(V4L2_PIX_FMT_YUYV, 32, 16);
  m_dev.QueueFrames(400);
  int64_t last = 0;
  int checked = 0;
  while (last < 400 && WaitUntil([&] { return m_source->FramesProduced() > last; }, 5000)) {
    FrameRecord* f = nullptr;
    m_source->LockFrame(&f);
    if (f && f->nSequence > last) {
      ASSERT_GT(f->nSequence, last);
      const std::vector<uint8_t> pic = RecordPicture(*f, V4L2_PIX_FMT_YUYV);
      ASSERT_EQ(pic, m_dev.Picture((int)f->nSequence - 1));
      last = f->nSequence;
      ++checked;
    }
    m_source->UnlockFrame(f);
  }
  EXPECT_EQ(last, 400);
  EXPECT_GT(checked, 0);
}

// Coded pictures are copied by bytesused (not by the buffer's length) and followed by zeros.
TEST_F(V4l2CaptureThreadTest, CopiesMjpegByBytesUsed) {
  const std::vector<uint8_t> pattern = MakeColourPattern(64, 48);
  const std::vector<uint8_t> jpeg =
      EncodeTestJpeg(pattern.data(), 64, 48, 64 * 4, AV_PIX_FMT_BGRA, JpegChroma::k422, 2);
  ASSERT_FALSE(jpeg.empty());
  m_dev.SetJpeg(jpeg);
  StartCapture(V4L2_PIX_FMT_MJPEG, 64, 48);
  m_dev.QueueFrames(1);
  ASSERT_TRUE(WaitFrames(1));
  FrameRecord* f = nullptr;
  ASSERT_EQ(m_source->LockFrame(&f), S_OK);
  EXPECT_EQ(f->nDataKind, FRAME_DATAKIND_CODED);
  EXPECT_EQ(f->nLayout, FRAME_LAYOUT_CODED);
  ASSERT_EQ(f->nDataSize, (int)jpeg.size());
  ASSERT_GE(f->nDataCapacity, f->nDataSize + (int)V4l2Source::kCodedPadding);
  EXPECT_EQ(memcmp(f->pData, jpeg.data(), jpeg.size()), 0);
  const std::vector<uint8_t> zeros(V4l2Source::kCodedPadding, 0);
  EXPECT_EQ(memcmp(f->pData + jpeg.size(), zeros.data(), zeros.size()), 0);
  EXPECT_EQ(f->nSequence, 1);
  m_source->UnlockFrame(f);
}

struct DropCase {
  const char* name;
  uint32_t pixelformat;
  FakeV4l2Device::Script script;
  bool dropped;
};

const DropCase kDrops[] = {
    {"ErrorFlagYuyv", V4L2_PIX_FMT_YUYV, {V4L2_BUF_FLAG_ERROR, -1}, true},
    {"ErrorFlagMjpg", V4L2_PIX_FMT_MJPEG, {V4L2_BUF_FLAG_ERROR, -1}, true},
    {"ShortYuyv", V4L2_PIX_FMT_YUYV, {0, 64 * 48 * 2 - 1}, true},
    {"ShortNv12", V4L2_PIX_FMT_NV12, {0, 64 * 48}, true},
    {"EmptyMjpg", V4L2_PIX_FMT_MJPEG, {0, 0}, true},
    // A shorter JPEG picture than the buffer is the normal case.
    {"ShortMjpgKept", V4L2_PIX_FMT_MJPEG, {0, 100}, false},
};

class V4l2DropThreadTest : public V4l2CaptureThreadTest,
                           public ::testing::WithParamInterface<DropCase> {};

// A bad buffer is counted and not handed out; the next good frame still comes, as nSequence 1
// when nothing came before it.
TEST_P(V4l2DropThreadTest, DropsAndCounts) {
  const DropCase& c = GetParam();
  m_dev.SetJpeg(std::vector<uint8_t>(500, 0x55));
  StartCapture(c.pixelformat, 64, 48);
  m_dev.QueueFrames(1, c.script);
  m_dev.QueueFrames(1);
  ASSERT_TRUE(WaitUntil([&] { return m_dev.FramesDelivered() == 2; }));
  ASSERT_TRUE(WaitFrames(c.dropped ? 1 : 2));
  EXPECT_EQ(m_source->FramesDropped(), c.dropped ? 1 : 0);
  FrameRecord* f = nullptr;
  ASSERT_EQ(m_source->LockFrame(&f), S_OK);
  EXPECT_EQ(f->nSequence, c.dropped ? 1 : 2);
  EXPECT_EQ(m_source->TimestampNS(f), FakeV4l2Device::TimestampNS(1));
  m_source->UnlockFrame(f);
}

INSTANTIATE_TEST_SUITE_P(Cases, V4l2DropThreadTest, ::testing::ValuesIn(kDrops),
                         [](const ::testing::TestParamInfo<DropCase>& i) {
                           return std::string(i.param.name);
                         });

// EINTR and EAGAIN from poll, DQBUF and QBUF are tried again: every frame arrives and the
// capture does not end.
TEST_F(V4l2CaptureThreadTest, RetriesInterruptedCalls) {
  StartCapture(V4L2_PIX_FMT_YUYV, 64, 48);
  for (Call c : {Call::kPoll, Call::kDQBuf, Call::kQBuf}) {
    m_dev.FailNext(c, EINTR, 3);
    m_dev.FailNext(c, EAGAIN, 3);
  }
  m_dev.QueueFrames(5);
  EXPECT_TRUE(WaitFrames(5));
  EXPECT_EQ(m_source->EndMessage(), "");
  EXPECT_EQ(m_source->FramesDropped(), 0);
  EXPECT_EQ(m_log.All(), "");
}

struct EndCase {
  const char* name;
  Call call;
  int err;
  const char* message;
};

const EndCase kEnds[] = {
    {"UnpluggedAtDequeue", Call::kDQBuf, ENODEV,
     "camera /dev/video0 was unplugged (VIDIOC_DQBUF: no such device)"},
    {"IoErrorAtDequeue", Call::kDQBuf, EIO,
     "camera /dev/video0 stopped with an input/output error (VIDIOC_DQBUF); unplug it and plug "
     "it in again"},
    {"UnpluggedAtPoll", Call::kPoll, ENODEV,
     "camera /dev/video0 was unplugged (poll: no such device)"},
    {"IoErrorAtQueue", Call::kQBuf, EIO,
     "camera /dev/video0 stopped with an input/output error (VIDIOC_QBUF); unplug it and plug "
     "it in again"},
};

class V4l2EndThreadTest : public V4l2CaptureThreadTest,
                          public ::testing::WithParamInterface<EndCase> {};

// ENODEV and EIO end the capture with their own message, which EndMessage keeps; Start then
// refuses, and the stop still gives everything back.
TEST_P(V4l2EndThreadTest, EndsWithItsMessage) {
  const EndCase& c = GetParam();
  StartCapture(V4L2_PIX_FMT_YUYV, 64, 48);
  m_dev.QueueFrames(1);
  ASSERT_TRUE(WaitFrames(1));
  m_dev.FailNext(c.call, c.err);
  m_dev.QueueFrames(1);
  // The capture thread keeps the message, then logs it: both are awaited.
  ASSERT_TRUE(WaitUntil(
      [&] { return !m_source->EndMessage().empty() && !m_log.All().empty(); }));
  EXPECT_EQ(m_source->EndMessage(), c.message);
  EXPECT_EQ(m_log.All(), std::string("error: ") + c.message + "\n");
  EXPECT_EQ(m_source->Start(), E_FAIL);
  EXPECT_EQ(m_source->Control(CAPTURE_CMD_STOP, nullptr), S_OK);
  ExpectAllGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Cases, V4l2EndThreadTest, ::testing::ValuesIn(kEnds),
                         [](const ::testing::TestParamInfo<EndCase>& i) {
                           return std::string(i.param.name);
                         });

// The module's camera adapter with the source in front: MJPG camera frames come out decoded
// and converted to BGRA at the size asked, close to the pattern the camera saw.
TEST_F(V4l2CaptureThreadTest, CameraAdapterShowsTheCamera) {
  const int w = 160, h = 120;
  const std::vector<uint8_t> pattern = MakeColourPattern(w, h);
  m_dev.SetJpeg(EncodeTestJpeg(pattern.data(), w, h, w * 4, AV_PIX_FMT_BGRA, JpegChroma::k422, 2));
  m_dev.SetFormats({{V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{(uint32_t)w, (uint32_t)h, {30}}}}});
  ASSERT_TRUE(MakeSource()) << m_error;

  HRESULT hr = E_FAIL;
  scombase::INonDelegatingUnknown* obj = CreateCaptureCameraInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  ICaptureCamera* camera = nullptr;
  ICaptureStreamEx* stream = nullptr;
  ICaptureStreamControl* control = nullptr;
  ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_ICaptureCamera, reinterpret_cast<void**>(&camera)), S_OK);
  ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_ICaptureStreamEx, reinterpret_cast<void**>(&stream)), S_OK);
  ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_ICaptureStreamControl, reinterpret_cast<void**>(&control)), S_OK);
  obj->NonDelegatingRelease();  // the create function's own reference
  ASSERT_EQ(stream->Init(), S_OK);
  ASSERT_EQ(camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(m_source)), S_OK);
  ASSERT_EQ(camera->SetOutInfo(FOURCC_BGRA, w, h), S_OK);
  ASSERT_EQ(stream->Start(), S_OK);

  // The camera keeps delivering, as a camera does: the converter's worker takes its first
  // frame only to learn the format and converts the ones after it.
  double psnr = 0;
  EXPECT_TRUE(WaitUntil([&] {
    m_dev.QueueFrames(1);
    FrameRecord* f = nullptr;
    stream->LockFrame(&f);
    if (f && f->bmiHeader.biWidth == w && f->bmiHeader.biHeight == h)
      psnr = PsnrBgr(f->pBits, pattern.data(), w, h);
    stream->UnlockFrame(f);
    return psnr > 0;
  }));
  EXPECT_GT(psnr, 30.0) << "the camera's picture, decoded and converted";
  control->Control(CAPTURE_CMD_STOP, nullptr);
  ExpectAllGivenBack();
  control->Release();
  stream->Release();
  EXPECT_EQ(camera->Release(), 0u) << "the adapter and its chain are gone";
}

}  // namespace
