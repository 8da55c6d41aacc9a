// The player mode: the module's player shows a source (the test pattern, a video file or a V4L2
// camera) live in this program's X11 windows. A progress line once a second (frames presented,
// presented per second, repeated, never shown), a summary at the end; resizing a window resizes
// the picture, closing one ends the run, and so does a camera that is in use or fails.
#ifndef HOST_PLAYER_MODE_H
#define HOST_PLAYER_MODE_H

#include "host_options.h"

// Runs the player mode; returns the program's exit code.
int RunPlayerMode(const SourceOptions& source, const PlayerOptions& options);

#endif  // HOST_PLAYER_MODE_H
