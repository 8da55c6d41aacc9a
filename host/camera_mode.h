// The camera mode: a source (the test pattern, a file or a V4L2 camera) behind the module's camera adapter,
// frames pulled through the adapter in the format and size asked for, a progress line once a
// second, a summary at the end and PNG snapshots.
#ifndef HOST_CAMERA_MODE_H
#define HOST_CAMERA_MODE_H

#include <string>

#include "host_formats.h"
#include "host_options.h"

struct CameraOptions {
  SourceOptions source;
  const HostFormat* pOutFormat = FindHostFormat(FOURCC_BGRA);
  int nOutWidth = 640, nOutHeight = 360;
  double dSeconds = 5.0;
  double dPullFps = 0.0;           // 0: twice the source's frame rate
  std::string snapshotPath = "lumivex-snapshot.png";  // empty: none
  double dSnapshotEvery = 0.0;     // 0: only the final snapshot
};

// Runs the camera mode; returns the program's exit code.
int RunCameraMode(const CameraOptions& options);

#endif  // HOST_CAMERA_MODE_H
