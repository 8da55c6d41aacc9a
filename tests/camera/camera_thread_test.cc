// The camera adapter across threads: a consumer pulling through the adapter while the
// converter's worker converts, the source publishes and another thread stops the chain.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camera/capture_camera_adapter.h"
#include "frame/live_objects.h"
#include "fakes/fake_source.h"

namespace {

// A picture whose every pixel carries the stamp's low byte in blue and green and 255 - it in
// red, so a torn picture (half of one frame, half of the next) shows.
std::vector<uint8_t> StampPicture(int w, int h, int64_t seq) {
  std::vector<uint8_t> p((size_t)w * h * 4);
  const uint8_t v = (uint8_t)(seq * 37);
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = v;
    p[i + 1] = v;
    p[i + 2] = (uint8_t)(255 - v);
    p[i + 3] = 255;
  }
  return p;
}

// A new adapter's camera and stream interfaces, one reference on each for the caller.
bool CreateCamera(ICaptureCamera** camera, ICaptureStreamEx** stream) {
  HRESULT hr = E_FAIL;
  scombase::INonDelegatingUnknown* obj = CreateCaptureCameraInstance(nullptr, &hr);
  if (hr != S_OK || !obj) return false;
  obj->NonDelegatingQueryInterface(IID_ICaptureCamera, reinterpret_cast<void**>(camera));
  obj->NonDelegatingQueryInterface(IID_ICaptureStreamEx, reinterpret_cast<void**>(stream));
  obj->NonDelegatingRelease();
  return *camera && *stream;
}

}  // namespace

// The consumer always sees whole pictures (every pixel of one frame) and keeps getting the
// last one after a third thread's stop command; no data race between the three.
TEST(CameraThreadTest, ConsumerPublisherAndStop) {
  constexpr int W = 64, H = 48;
  FakeSource source{FakeSourceConfig::Of(FOURCC_BGRA, W, H)};
  source.PublishPacked(StampPicture(W, H, 1), W, H, 32, 1);

  HRESULT hr = E_FAIL;
  scombase::INonDelegatingUnknown* obj = CreateCaptureCameraInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  ICaptureCamera* camera = nullptr;
  ICaptureStreamEx* stream = nullptr;
  ICaptureStreamControl* control = nullptr;
  obj->NonDelegatingQueryInterface(IID_ICaptureCamera, reinterpret_cast<void**>(&camera));
  obj->NonDelegatingQueryInterface(IID_ICaptureStreamEx, reinterpret_cast<void**>(&stream));
  obj->NonDelegatingQueryInterface(IID_ICaptureStreamControl, reinterpret_cast<void**>(&control));
  obj->NonDelegatingRelease();
  ASSERT_EQ(camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&source)), S_OK);
  ASSERT_EQ(camera->SetOutInfo(FOURCC_BGRA, W, H), S_OK);
  ASSERT_EQ(stream->Start(), S_OK);

  std::atomic<int> distinct{0}, lastSeen{-1}, framesAfterStop{0};
  std::atomic<bool> torn{false}, stopped{false}, stopConsumer{false};
  // The only thread that calls LockFrame and UnlockFrame from here on.
  std::thread consumer([&] {
    int last = -1;
    while (!stopConsumer.load()) {
      const bool afterStop = stopped.load();
      FrameRecord* f = nullptr;
      stream->LockFrame(&f);
      if (f) {
        const uint8_t* p = f->pBits;
        for (size_t i = 0; i < f->bmiHeader.biSizeImage; i += 4)
          if (p[i] != p[0] || p[i + 2] != p[2]) torn = true;
        if (p[0] != last) {
          last = p[0];
          lastSeen = last;
          distinct.fetch_add(1);
        }
        if (afterStop) framesAfterStop.fetch_add(1);
      }
      stream->UnlockFrame(f);
    }
  });
  // Each new picture is published once the consumer has seen the one before (the first one
  // included, which the source had before Start).
  std::atomic<bool> allSeen{true};
  std::thread publisher([&] {
    for (int64_t seq = 1; seq <= 8; ++seq) {
      if (seq > 1) source.PublishPacked(StampPicture(W, H, seq), W, H, 32, seq);
      const int v = StampPicture(1, 1, seq)[0];
      if (!WaitUntil([&] { return lastSeen.load() == v; })) allSeen = false;
    }
  });
  publisher.join();
  EXPECT_TRUE(allSeen.load());
  EXPECT_EQ(distinct.load(), 8) << "every picture came through";
  std::thread stopper([&] { control->Control(CAPTURE_CMD_STOP, nullptr); });
  stopper.join();
  EXPECT_EQ(source.CallCount("Control"), 1) << "the stop reached the source";
  // After the stop the converter hands out nothing more; the adapter keeps its last picture.
  stopped = true;
  EXPECT_TRUE(WaitUntil([&] { return framesAfterStop.load() >= 3; }));
  stopConsumer = true;
  consumer.join();
  EXPECT_FALSE(torn.load());

  control->Release();
  stream->Release();
  EXPECT_EQ(camera->Release(), 0u);
  EXPECT_EQ(source.RefCount(), 1);
}

// The first Start from eight host threads at once: one converter is built and started, every
// Start succeeds (the later ones find the adapter started), and the last Release gives every
// reference back. Repeated, so that the threads really meet.
TEST(CameraThreadTest, FirstStartFromEightThreadsBuildsOneConverter) {
  constexpr int W = 32, H = 24;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    FakeSource source{FakeSourceConfig::Of(FOURCC_BGRA, W, H)};
    source.PublishPacked(StampPicture(W, H, 1), W, H, 32, 1);
    ICaptureCamera* camera = nullptr;
    ICaptureStreamEx* stream = nullptr;
    ASSERT_TRUE(CreateCamera(&camera, &stream));
    ASSERT_EQ(camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&source)), S_OK);
    ASSERT_EQ(camera->SetOutInfo(FOURCC_BGRA, W, H), S_OK);

    std::atomic<int> ready{0}, ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        ++ready;
        while (ready.load() < 8) std::this_thread::yield();
        if (stream->Start() == S_OK) ++ok;
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(LiveObjectCount(kLiveConverter), 1);
    camera->Release();
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(LiveObjectCount(kLiveConverter), 0);
    EXPECT_EQ(source.RefCount(), 1);
  }
}

// Two host threads taking frames at once: while one holds the adapter's frame (from its
// LockFrame to its UnlockFrame), the other's LockFrame answers E_FAIL with null and its
// UnlockFrame gives back nothing of the holder's, so the frame is never rewritten, replaced or
// freed under its reader; every picture either thread is handed is whole, and the last one
// published comes through. TSan sees no data race on the adapter's frame.
TEST(CameraThreadTest, TwoConsumersAtOnce) {
  constexpr int W = 64, H = 48, kPictures = 200;
  FakeSource source{FakeSourceConfig::Of(FOURCC_BGRA, W, H)};
  source.PublishPacked(StampPicture(W, H, 1), W, H, 32, 1);
  ICaptureCamera* camera = nullptr;
  ICaptureStreamEx* stream = nullptr;
  ASSERT_TRUE(CreateCamera(&camera, &stream));
  ASSERT_EQ(camera->SetCaptureStream(static_cast<ICaptureStreamEx*>(&source)), S_OK);
  ASSERT_EQ(stream->Start(), S_OK);

  // The rule, step by step: the holder keeps its frame while another thread asks.
  FrameRecord* held = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    stream->LockFrame(&held);
    if (!held) stream->UnlockFrame(held);
    return held != nullptr;
  }));
  std::thread([&] {
    FrameRecord* other = reinterpret_cast<FrameRecord*>(&source);
    EXPECT_EQ(stream->LockFrame(&other), E_FAIL) << "another thread holds the frame";
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(stream->UnlockFrame(other), S_OK);
  }).join();
  stream->UnlockFrame(held);

  std::atomic<bool> torn{false}, done{false};
  std::atomic<int> lastSeen{-1};
  auto consume = [&] {
    while (!done.load()) {
      FrameRecord* f = nullptr;
      stream->LockFrame(&f);
      if (f) {
        const uint8_t* p = f->pBits;
        if (f->bmiHeader.biSizeImage != (DWORD)W * H * 4) torn = true;
        for (size_t i = 0; i < (size_t)W * H * 4; i += 4)
          if (p[i] != p[0] || p[i + 2] != p[2]) torn = true;
        lastSeen = p[0];
      }
      stream->UnlockFrame(f);
    }
  };
  std::thread a(consume), b(consume);
  for (int64_t seq = 2; seq <= kPictures; ++seq)
    source.PublishPacked(StampPicture(W, H, seq), W, H, 32, seq);
  const int last = StampPicture(1, 1, kPictures)[0];
  EXPECT_TRUE(WaitUntil([&] { return lastSeen.load() == last; }));
  done = true;
  a.join();
  b.join();
  EXPECT_FALSE(torn.load());

  stream->Release();
  EXPECT_EQ(camera->Release(), 0u);
  EXPECT_EQ(source.RefCount(), 1);
}
