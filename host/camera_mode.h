// The camera mode: a source (the test pattern, a file or a V4L2 camera) behind the module's camera adapter,
// frames pulled through the adapter in the format and size asked for, a progress line once a
// second, a summary at the end and PNG snapshots.
#ifndef HOST_CAMERA_MODE_H
#define HOST_CAMERA_MODE_H

#include <string>

#include "host_formats.h"
#include "v4l2_formats.h"

struct CameraOptions {
  bool bFileSource = false;
  std::string filePath;
  const HostFormat* pFileFormat = nullptr;  // decoded files: NV12 or YUY2
  bool bCamera = false;
  std::string cameraPath;                   // empty: the first capture device
  V4l2Request cameraRequest;                // what was given of --format, --size, --fps
  const HostFormat* pSrcFormat = nullptr;   // test source
  int nSrcWidth = 1280, nSrcHeight = 720;
  double dSrcFps = 30.0;
  const HostFormat* pOutFormat = nullptr;
  int nOutWidth = 640, nOutHeight = 360;
  double dSeconds = 5.0;
  double dPullFps = 0.0;           // 0: twice the source's frame rate
  std::string snapshotPath = "lumivex-snapshot.png";  // empty: none
  double dSnapshotEvery = 0.0;     // 0: only the final snapshot
};

// Runs the camera mode; returns the program's exit code.
int RunCameraMode(const CameraOptions& options);

#endif  // HOST_CAMERA_MODE_H
