// The host's command line, for both modes: which mode runs, the options that name the source
// (the same in both), each mode's own options, and the one help text.
//
//   lumivex-host [camera] [options]    the camera adapter: frames pulled, converted
//   lumivex-host player [options]      the player: a source live in X11 windows
#ifndef HOST_HOST_OPTIONS_H
#define HOST_HOST_OPTIONS_H

#include <stdio.h>

#include <string>

#include <lumivex/capture_stream.h>

#include "base/com_ref.h"
#include "host_formats.h"
#include "v4l2_formats.h"

class HostSource;
class LumivexModule;

enum class HostMode { kCamera, kPlayer };

// Where the frames come from: the test pattern (default), a video file or a V4L2 camera.
struct SourceOptions {
  bool bFileSource = false;
  std::string filePath;
  const HostFormat* pFileFormat = FindHostFormat(FOURCC_NV12);  // decoded files: NV12 or YUY2
  bool bCamera = false;
  std::string cameraPath;     // empty: the first capture device
  bool bList = false;         // --list: print the camera's formats and exit
  V4l2Request cameraRequest;  // what was given of --format, --size, --fps
  const HostFormat* pSrcFormat = nullptr;  // the test pattern's code
  int nSrcWidth = 1280, nSrcHeight = 720;
  double dSrcFps = 30.0;
};

// The camera mode's own options.
struct CameraOptions {
  const HostFormat* pOutFormat = FindHostFormat(FOURCC_BGRA);
  int nOutWidth = 640, nOutHeight = 360;
  double dSeconds = 5.0;
  double dPullFps = 0.0;                              // 0: twice the source's frame rate
  std::string snapshotPath = "lumivex-snapshot.png";  // empty: none
  double dSnapshotEvery = 0.0;                        // 0: only the final snapshot
};

// The player mode's own options.
struct PlayerOptions {
  int nWindows = 1;
  int nWinWidth = 640, nWinHeight = 360;
  double dSeconds = 5.0;
  std::string snapshotPath;    // empty: none
  std::string windowShotPath;  // empty: none
};

struct HostCommand {
  HostMode mode = HostMode::kCamera;
  SourceOptions source;  // the test pattern's code defaults to the mode's (MJPG, YUY2)
  CameraOptions camera;
  PlayerOptions player;
};

// Reads argv[1..argc): the mode word ("camera", "player") when it comes first, -h/--help,
// --list, --camera [device], the source options (--source, --file, --file-format, --format,
// --size, --fps) and the mode's own "--name value" options. Then resolves --format for the
// source chosen (a pixel-format code for the test pattern, a V4L2 format name for a camera)
// and checks that the source options agree. Returns 0 when the options are sound, 1 after
// printing the help for --help, and 2 after printing what is wrong (with the help for an
// unknown option).
int ParseCommandLine(int argc, char** argv, HostCommand* command);

// The help text of both modes.
void PrintUsage(FILE* out);

// --list: prints the formats of the camera the options name (or of the first one); the exit
// code.
int ListCamera(const SourceOptions& options);

// The source the options name, holding its creator's reference, or null with the reason.
HostSource* CreateSource(const SourceOptions& options, std::string* error);

// The first steps of both modes: loads the module from beside this program and makes the
// source, printing what each is ("module:", "source:"). The source's creator reference goes
// to *src; the source is returned (alive as long as *src holds it), or null after printing
// why.
HostSource* OpenModuleAndSource(const SourceOptions& options, LumivexModule* module,
                                ComRef<ICaptureStreamEx>* src);

// "WxH" with both sides above 0.
bool ParseSize(const char* s, int* w, int* h);
// A number above 0.
bool ParseNumber(const char* s, double* v);

#endif  // HOST_HOST_OPTIONS_H
