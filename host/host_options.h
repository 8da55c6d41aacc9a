// The host's command line: the options that name the source, which both modes take, and the
// walk over the arguments that each mode runs with its own options and usage text.
#ifndef HOST_HOST_OPTIONS_H
#define HOST_HOST_OPTIONS_H

#include <stdio.h>

#include <functional>
#include <string>

#include <lumivex/capture_stream.h>

#include "host_formats.h"
#include "v4l2_formats.h"

class HostSource;

// Where the frames come from: the test pattern (default), a video file or a V4L2 camera.
struct SourceOptions {
  bool bFileSource = false;
  std::string filePath;
  const HostFormat* pFileFormat = FindHostFormat(FOURCC_NV12);  // decoded files: NV12 or YUY2
  bool bCamera = false;
  std::string cameraPath;     // empty: the first capture device
  V4l2Request cameraRequest;  // what was given of --format, --size, --fps
  const HostFormat* pSrcFormat = nullptr;  // the test pattern's code
  int nSrcWidth = 1280, nSrcHeight = 720;
  double dSrcFps = 30.0;
};

// A mode's own option: takes the option's name and value, sets *ok to false for a bad value,
// and returns false for an option the mode does not know.
using ModeOption = std::function<bool(const std::string& name, const char* value, bool* ok)>;

// Reads argv[0..argc): -h/--help, --camera [device], the source options (--source, --file,
// --file-format, --format, --size, --fps) and, through modeOption, every other "--name value".
// Then resolves --format for the source chosen (a pixel-format code for the test pattern, a
// V4L2 format name for a camera) and checks that the source options agree. Returns 0 when the
// options are sound, 1 after printing the usage for --help, and 2 after printing what is
// wrong (with the usage for an unknown option).
int ParseCommandLine(int argc, char** argv, SourceOptions* source, void (*usage)(FILE*),
                     const ModeOption& modeOption);

// The source the options name, holding its creator's reference, or null with the reason.
HostSource* CreateSource(const SourceOptions& options, std::string* error);

// "WxH" with both sides above 0.
bool ParseSize(const char* s, int* w, int* h);
// A number above 0.
bool ParseNumber(const char* s, double* v);

#endif  // HOST_HOST_OPTIONS_H
