// TestSource: the host's generated source. Every frame is the test pattern (test_pattern.h)
// with its frame number, in any of the module's twelve codes or as MJPG (JPEG pictures in
// 4:2:2, encoded with libavcodec's MJPEG encoder, as webcams send them), at any size and
// frame rate, paced by the stream's own clock.
#ifndef HOST_TEST_SOURCE_H
#define HOST_TEST_SOURCE_H

#include <string>
#include <vector>

#include "host_formats.h"
#include "host_stream.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class TestSource : public HostStream {
 public:
  // Fails (returns null, with the reason in *error) for a size the format cannot hold.
  static TestSource* Create(const HostFormat& fmt, int width, int height, double fps,
                            std::string* error);

  std::string Describe() const override;

 protected:
  TestSource(const HostFormat& fmt, int width, int height, double fps);
  ~TestSource() override;
  bool Prepare() override;
  bool Produce(HostFrame* frame, int64_t n) override;

 private:
  bool EncodeJpeg(HostFrame* frame);

  const HostFormat& m_fmt;
  std::vector<uint8_t> m_canvas;  // the pattern in BGRA, top row first
  SwsContext* m_pSws = nullptr;   // BGRA to the source's format (or to the encoder's input)
  AVCodecContext* m_pEnc = nullptr;
  AVFrame* m_pEncFrame = nullptr;
  AVPacket* m_pPacket = nullptr;
};

#endif  // HOST_TEST_SOURCE_H
