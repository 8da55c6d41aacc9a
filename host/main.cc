// lumivex-host: the reference host program. It loads libLumivex.so from its own folder with
// dlopen, obtains every object through DllGetClassObject, and drives the camera adapter or the
// player with a source of its own: the test pattern, a video file or a V4L2 camera.
extern "C" {
#include <libavutil/log.h>
}

#include "camera_mode.h"
#include "host_options.h"
#include "player_mode.h"

int main(int argc, char** argv) {
  HostCommand command;
  if (int rc = ParseCommandLine(argc, argv, &command)) return rc == 1 ? 0 : rc;
  if (command.source.bList) return ListCamera(command.source);
  // FFmpeg's own notes (deprecated formats, stream probing) stay quiet; errors still show.
  av_log_set_level(AV_LOG_ERROR);
  if (command.mode == HostMode::kPlayer) return RunPlayerMode(command.source, command.player);
  return RunCameraMode(command.source, command.camera);
}
