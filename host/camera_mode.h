// The camera mode: a source (the test pattern, a file or a V4L2 camera) behind the module's
// camera adapter, frames pulled through the adapter in the format and size asked for, a
// progress line once a second, a summary at the end and PNG snapshots.
#ifndef HOST_CAMERA_MODE_H
#define HOST_CAMERA_MODE_H

#include "host_options.h"

// Runs the camera mode; returns the program's exit code.
int RunCameraMode(const SourceOptions& source, const CameraOptions& options);

#endif  // HOST_CAMERA_MODE_H
