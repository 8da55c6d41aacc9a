// Black-box tests of the camera adapter's frame path: the fake host source (public headers
// only) behind the adapter of the dlopen'ed module, frames pulled as a host pulls them.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "module_handle.h"

namespace {

struct Bgr {
  uint8_t b, g, r;
};

// Four quadrants of known colours: red, green (top), blue, white (bottom).
const Bgr kQuadrants[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};

std::vector<uint8_t> QuadrantPicture(int w, int h) {
  std::vector<uint8_t> p((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Bgr& c = kQuadrants[(y >= h / 2) * 2 + (x >= w / 2)];
      uint8_t* q = &p[((size_t)y * w + x) * 4];
      q[0] = c.b;
      q[1] = c.g;
      q[2] = c.r;
      q[3] = 255;
    }
  return p;
}

class CameraApiStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_module.ok());
    IClassFactory* factory = m_module.Factory(CLSID_CaptureCamera);
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICaptureCamera, reinterpret_cast<void**>(&m_camera)),
              S_OK);
    factory->Release();
    ASSERT_EQ(m_camera->QueryInterface(IID_ICaptureStreamEx, reinterpret_cast<void**>(&m_stream)), S_OK);
    ASSERT_EQ(m_camera->QueryInterface(IID_ICaptureStreamControl, reinterpret_cast<void**>(&m_control)),
              S_OK);
    ASSERT_EQ(m_stream->Init(), S_OK);
  }
  void TearDown() override {
    if (m_control) {
      m_control->Control(CAPTURE_CMD_STOP, nullptr);
      m_control->Release();
    }
    if (m_stream) m_stream->Release();
    if (m_camera) {
      EXPECT_EQ(m_camera->Release(), 0u);
    }
    EXPECT_EQ(m_source.RefCount(), 1) << "the chain gave back every reference on the source";
  }
  // Pulls until the adapter hands out a frame; the frame stays locked for the caller.
  FrameRecord* WaitForFrame() {
    FrameRecord* f = nullptr;
    WaitUntil([&] {
      m_stream->LockFrame(&f);
      if (f) return true;
      m_stream->UnlockFrame(nullptr);
      return false;
    });
    return f;
  }

  ModuleHandle m_module;
  FakeSource m_source{FakeSourceConfig::Of(FOURCC_BGRA, 64, 48)};
  ICaptureCamera* m_camera = nullptr;
  ICaptureStreamEx* m_stream = nullptr;
  ICaptureStreamControl* m_control = nullptr;
};

}  // namespace

// A BGRA source converted to BGRA 32 x 24: the adapter hands out a packed 32-bit record of
// that size with the quadrants in place, stamp 0, and hands the same record out again, with
// the same pixels, while nothing new comes. GetStreamInfo describes what it hands out, with
// the source's own bytes carried unchanged; the stop command reaches the source.
TEST_F(CameraApiStreamTest, ConvertsAndRepeatsTheLastFrame) {
  m_source.PublishPacked(QuadrantPicture(64, 48), 64, 48, 32, 1);
  ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
  ASSERT_EQ(m_camera->SetOutInfo(FOURCC_BGRA, 32, 24), S_OK);
  ASSERT_EQ(m_stream->Start(), S_OK);

  FrameRecord* f = WaitForFrame();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->nLayout, FRAME_LAYOUT_PACKED);
  EXPECT_EQ(f->bmiHeader.biWidth, 32);
  EXPECT_EQ(f->bmiHeader.biHeight, 24);
  EXPECT_EQ(f->bmiHeader.biBitCount, 32);
  EXPECT_EQ(f->bmiHeader.biSizeImage, 32u * 24 * 4);
  EXPECT_EQ(f->nSequence, 0);
  for (int q = 0; q < 4; ++q) {
    SCOPED_TRACE(q);
    int x = (q % 2) * 16 + 8, y = (q / 2) * 12 + 6;
    const uint8_t* px = f->pBits + ((size_t)y * 32 + x) * 4;
    EXPECT_NEAR(px[0], kQuadrants[q].b, 3);
    EXPECT_NEAR(px[1], kQuadrants[q].g, 3);
    EXPECT_NEAR(px[2], kQuadrants[q].r, 3);
  }
  std::vector<uint8_t> first(f->pBits, f->pBits + f->bmiHeader.biSizeImage);
  EXPECT_EQ(m_stream->UnlockFrame(f), S_OK);

  FrameRecord* again = nullptr;
  EXPECT_EQ(m_stream->LockFrame(&again), S_OK);
  EXPECT_EQ(again, f);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(memcmp(again->pBits, first.data(), first.size()), 0);
  m_stream->UnlockFrame(again);

  StreamInfo expected = m_source.Info(), info;
  expected.nFourCC = FOURCC_BGRA;
  expected.nWidth = 32;
  expected.nHeight = 24;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(m_stream->GetStreamInfo(&info), S_OK);
  EXPECT_EQ(memcmp(&info, &expected, sizeof info), 0);

  m_control->Control(CAPTURE_CMD_STOP, nullptr);
  const std::vector<FakeCall> controls = m_source.CallsOf("Control");
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].nCode, CAPTURE_CMD_STOP);
}

// A camera that is busy at the first Start: the adapter's Start fails with E_FAIL and stays
// unstarted (SetCaptureStream still works); the next Start succeeds, and a third answers S_OK
// without starting anything again.
TEST_F(CameraApiStreamTest, BusyCameraLeavesTheAdapterRestartable) {
  m_source.SetStartResults({CAPTURE_E_DEVICE_BUSY}, S_OK);
  ASSERT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
  EXPECT_EQ(m_stream->Start(), E_FAIL);
  EXPECT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), S_OK);
  EXPECT_EQ(m_stream->Start(), S_OK);
  EXPECT_EQ(m_stream->Start(), S_OK);
  EXPECT_EQ(m_source.CallCount("Start"), 2);
  EXPECT_EQ(m_camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&m_source)), E_FAIL)
      << "refused once started";
}
