// FileSource: a video file read with libavformat and paced at the file's frame rate, played
// in a loop. MJPEG streams hand their coded pictures on unchanged (the module decodes them);
// any other codec is decoded by the host with libavcodec and handed on as NV12 or YUY2 frames
// at the file's picture size.
#ifndef HOST_FILE_SOURCE_H
#define HOST_FILE_SOURCE_H

#include <string>

#include "host_formats.h"
#include "host_stream.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class FileSource : public HostStream {
 public:
  // Opens path and reads its description. decodedFormat (NV12 or YUY2) is the code in which
  // pictures of codecs other than MJPEG are handed on. Null, with the reason in *error, when
  // the file cannot be read or has no video stream.
  static FileSource* Create(const std::string& path, const HostFormat& decodedFormat,
                            std::string* error);

  std::string Describe() const override;

 protected:
  FileSource(const std::string& path, const HostFormat& decodedFormat);
  ~FileSource() override;
  bool Produce(HostFrame* frame, int64_t n) override;

 private:
  bool Open(std::string* error);
  // Reads on until one picture is in frame; at the end of the file starts again from its
  // beginning.
  bool NextCoded(HostFrame* frame);
  bool NextDecoded(HostFrame* frame);
  bool Rewind();
  bool ConvertPicture(HostFrame* frame);

  std::string m_path;
  const HostFormat& m_decodedFormat;
  const HostFormat* m_pOutFormat = nullptr;  // MJPG or m_decodedFormat
  std::string m_codecName;
  // Used by the thread that opens the file and afterwards by the producer thread alone.
  AVFormatContext* m_pFmt = nullptr;
  AVCodecContext* m_pDec = nullptr;  // null for MJPEG streams
  AVFrame* m_pFrame = nullptr;
  AVPacket* m_pPacket = nullptr;
  SwsContext* m_pSws = nullptr;
  int m_nStream = -1;
  bool m_bDraining = false;  // the decoder was sent the end of the file
};

#endif  // HOST_FILE_SOURCE_H
