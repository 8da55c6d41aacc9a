// The V4L2 source behind the module's player, with the host's message callback: a camera that
// cannot start reaches the callback as CAPTURE_MESSAGE_WEBCAM_OCCUPIED and becomes the line the
// host prints, and a camera that can start is shown (the show callback gets its picture).
#include <errno.h>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "fakes/mjpeg_test_encoder.h"
#include "player/lumivex_player.h"
#include "player_messages.h"
#include "v4l2_test_support.h"

namespace {

using Call = FakeV4l2Device::Call;

// A player made through the module's create function, released at the end.
class V4l2PlayerThreadTest : public V4l2SourceTest {
 protected:
  void SetUp() override {
    HRESULT hr = E_FAIL;
    scombase::INonDelegatingUnknown* obj = CreateLumivexInstance(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_ILumivex, reinterpret_cast<void**>(&m_player)), S_OK);
    obj->NonDelegatingRelease();  // the create function's own reference
    ASSERT_EQ(m_player->Init(), S_OK);
    ILumivexCallback* callback = nullptr;
    ASSERT_EQ(m_player->QueryInterface(IID_ILumivexCallback, reinterpret_cast<void**>(&callback)), S_OK);
    EXPECT_EQ(callback->SetCallback(&PlayerMessages::Callback, &m_messages), S_OK);
    callback->Release();
  }
  void TearDown() override {
    if (m_player) {
      m_player->Stop();
      EXPECT_EQ(m_player->Release(), 0u) << "the player and its chain are gone";
    }
    V4l2SourceTest::TearDown();
  }

  ILumivex* m_player = nullptr;
  PlayerMessages m_messages{nullptr};
};

struct OccupiedCase {
  const char* name;
  Call call;
  int err;
  const char* line;          // what the host's callback makes of the message
  const char* sourceError;   // what the source itself said
};

const OccupiedCase kOccupied[] = {
    {"BusyAtStreamOn", Call::kStreamOn, EBUSY, "camera is in use by another program",
     "error: camera /dev/video0 is in use by another program"},
    {"BusyAtRequestBuffers", Call::kReqBufs, EBUSY, "camera is in use by another program",
     "error: camera /dev/video0 is in use by another program"},
    {"UnpluggedAtStreamOn", Call::kStreamOn, ENODEV, "camera could not be started (0x80004005)",
     "error: camera /dev/video0 was unplugged (VIDIOC_STREAMON: no such device)"},
};

class V4l2PlayerOccupiedThreadTest : public V4l2PlayerThreadTest,
                                     public ::testing::WithParamInterface<OccupiedCase> {};

TEST_P(V4l2PlayerOccupiedThreadTest, ReachesTheHostsCallback) {
  const OccupiedCase& c = GetParam();
  m_dev.SetFormats(WebcamFormats());
  ASSERT_TRUE(MakeSource()) << m_error;
  m_dev.FailNext(c.call, c.err);
  ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(m_source)), S_OK);
  ASSERT_EQ(m_player->Start(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return m_messages.Occupied(); }));
  EXPECT_EQ(m_messages.Lines(), std::vector<std::string>{c.line});
  EXPECT_TRUE(m_log.Has(c.sourceError)) << m_log.All();
  m_player->Stop();
  ExpectAllGivenBack();
}

INSTANTIATE_TEST_SUITE_P(Cases, V4l2PlayerOccupiedThreadTest, ::testing::ValuesIn(kOccupied),
                         [](const ::testing::TestParamInfo<OccupiedCase>& i) {
                           return std::string(i.param.name);
                         });

// What the show callback saw.
struct Shown {
  std::mutex lock;
  std::vector<uint8_t> pixels;
  int w = 0, h = 0;
  static void OnShow(void* user, int32_t w, int32_t h, const uint8_t* px) {
    auto* s = static_cast<Shown*>(user);
    std::lock_guard<std::mutex> g(s->lock);
    s->pixels.assign(px, px + (size_t)w * h * 4);
    s->w = w;
    s->h = h;
  }
};

// A camera that starts is shown: the player decodes its MJPG frames and hands the picture to
// the show callback, close to the pattern the camera saw; no message comes.
TEST_F(V4l2PlayerThreadTest, ShowsTheCamera) {
  const int w = 160, h = 120;
  m_dev.SetFormats({{V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{(uint32_t)w, (uint32_t)h, {30}}}}});
  ASSERT_TRUE(MakeSource()) << m_error;
  Shown shown;
  ILumivexShowCallback* show = nullptr;
  ASSERT_EQ(m_player->QueryInterface(IID_ILumivexShowCallback, reinterpret_cast<void**>(&show)), S_OK);
  show->SetShowCallback(&Shown::OnShow, &shown);
  show->Release();
  ASSERT_EQ(m_player->SetCaptureStream(static_cast<ICaptureStreamEx*>(m_source)), S_OK);
  ASSERT_EQ(m_player->Start(), S_OK);
  const std::vector<uint8_t> pattern = MakeColourPattern(w, h);
  double psnr = 0;
  EXPECT_TRUE(WaitUntil([&] {
    m_dev.QueueFrames(1);  // a camera keeps delivering
    std::lock_guard<std::mutex> g(shown.lock);
    if (shown.w == w && shown.h == h) psnr = PsnrBgr(shown.pixels.data(), pattern.data(), w, h);
    return psnr > 0;
  }));
  EXPECT_GT(psnr, 30.0);
  EXPECT_TRUE(m_messages.Lines().empty());
  m_player->Stop();
  ExpectAllGivenBack();
}

}  // namespace
