// Snapshots: a picture the module handed out, converted to 24-bit RGB and written as a PNG
// file with libavcodec's PNG encoder.
#ifndef HOST_PNG_WRITER_H
#define HOST_PNG_WRITER_H

#include <string>

#include "host_frames.h"

// Writes the picture (planes in the pixel format fmt) to path. False with the reason in
// *error when the picture cannot be converted or the file cannot be written.
bool WritePng(const std::string& path, const PicturePlanes& picture, AVPixelFormat fmt,
              std::string* error);

#endif  // HOST_PNG_WRITER_H
