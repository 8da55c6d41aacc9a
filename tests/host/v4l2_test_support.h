// Shared by the V4L2 source tests: a fake camera with the usual formats, a source made on it
// with its messages recorded, and readers for what the source handed out.
#ifndef TESTS_HOST_V4L2_TEST_SUPPORT_H
#define TESTS_HOST_V4L2_TEST_SUPPORT_H

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_v4l2_device.h"
#include "fakes/fake_source.h"
#include "v4l2_source.h"

// The messages a source sent, in order.
class MessageLog {
 public:
  V4l2Source::MessageFn Fn() {
    return [this](V4l2Source::Level level, const std::string& text) {
      std::lock_guard<std::mutex> g(m_lock);
      m_lines.push_back((level == V4l2Source::Level::kError ? "error: " : "info: ") + text);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
  }
  // True when some line contains text.
  bool Has(const std::string& text) const {
    for (const std::string& l : Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::string s;
    for (const std::string& l : Lines()) s += l + "\n";
    return s;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// A webcam's usual offer: MJPG up to 1280x720 at 30 fps (1920x1080 only at 15), YUYV at
// 640x480 and 320x240.
inline std::vector<FakeV4l2Device::Format> WebcamFormats() {
  return {
      {V4L2_PIX_FMT_MJPEG, "Motion-JPEG",
       {{1920, 1080, {15}}, {1280, 720, {30, 15}}, {640, 480, {30, 15}}},
       V4L2_FMT_FLAG_COMPRESSED},
      {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{640, 480, {30, 15}}, {320, 240, {30}}}},
  };
}

// Holds a source on a fake device and releases it at the end.
class V4l2SourceTest : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseSource(); }

  // Creates the source; false (with the error recorded) when Create refuses.
  bool MakeSource(const V4l2Request& request = V4l2Request(), const std::string& path = "") {
    V4l2Source::Options o;
    o.path = path;
    o.request = request;
    o.nPollTimeoutMs = 20;
    m_source = V4l2Source::Create(m_dev, o, m_log.Fn(), &m_error);
    return m_source != nullptr;
  }
  void ReleaseSource() {
    if (m_source) {
      EXPECT_EQ(m_source->Release(), 0u) << "no reference on the source is left";
    }
    m_source = nullptr;
  }
  StreamInfo Info() {
    StreamInfo info;
    memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(m_source->GetStreamInfo(&info), S_OK);
    return info;
  }
  // Everything the source took from the device is given back.
  void ExpectAllGivenBack() {
    EXPECT_EQ(m_dev.OpenDescriptors(), 0) << "the device is closed";
    EXPECT_EQ(m_dev.MappedBuffers(), 0) << "every buffer is unmapped";
    EXPECT_FALSE(m_dev.Streaming());
    EXPECT_EQ(m_dev.BadCalls(), 0) << "nothing closed or unmapped twice";
  }

  FakeV4l2Device m_dev;
  MessageLog m_log;
  V4l2Source* m_source = nullptr;
  std::string m_error;
};

#endif  // TESTS_HOST_V4L2_TEST_SUPPORT_H
