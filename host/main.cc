// lumivex-host: the reference host program. It loads libLumivex.so from its own folder with
// dlopen, obtains every object through DllGetClassObject, and drives the camera adapter with
// a source of its own: the test pattern, a video file or a V4L2 camera.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include <lumivex/lumivex.h>

#include "camera_mode.h"
#include "host_formats.h"
#include "host_options.h"
#include "player_mode.h"
#include "v4l2_formats.h"
#include "v4l2_source.h"

namespace {

// Handed to ParseCommandLine as a function pointer, which is why the stream is a parameter: stdout
// for --help, stderr after a mistake.
void Usage(FILE* out) {
  fprintf(out,
          "usage: lumivex-host [camera] [options]\n"
          "       lumivex-host player [options]   (lumivex-host player --help)\n"
          "\n"
          "Pulls frames through the module's camera adapter, converted to the format and size\n"
          "asked for, prints a progress line once a second and a summary, and writes a PNG\n"
          "snapshot of the last frame. Without options: the MJPG test pattern at 1280x720,\n"
          "30 fps, converted to BGRA 640x360, for five seconds.\n"
          "\n"
          "source:\n"
          "  --source test|file     the generated test pattern (default) or a video file\n"
          "  --file PATH            the video file (implies --source file); MJPEG streams go\n"
          "                         to the module coded, other codecs decoded by the host\n"
          "  --file-format CODE     code for decoded files: NV12 (default) or YUY2\n"
          "  --camera [/dev/videoN] a V4L2 camera (default: the first capture device)\n"
          "  --list                 print the camera's formats, sizes and rates, and exit\n"
          "  --format CODE          test pattern code (default MJPG); for a camera MJPG, YUYV,\n"
          "                         UYVY or NV12 (default: MJPG at its largest size with 30\n"
          "                         fps or more, else YUYV)\n"
          "  --size WxH             test pattern size (default 1280x720), or the camera's\n"
          "  --fps N                test pattern frame rate (default 30), or the camera's\n"
          "adapter output:\n"
          "  --out-format CODE      (default BGRA)\n"
          "  --out-size WxH         (default 640x360)\n"
          "run:\n"
          "  --seconds N            how long to pull frames (default 5)\n"
          "  --pull-fps N           how often to pull (default twice the source's rate)\n"
          "  --snapshot PATH        final snapshot (default lumivex-snapshot.png; 'none': no\n"
          "                         snapshot)\n"
          "  --snapshot-every N     also a numbered snapshot every N seconds\n"
          "\n"
          "codes: %s (case-sensitive; RGB stands for \"RGB \")\n",
          HostFormatNames().c_str());
}

// --list in either mode: the formats of the camera named by --camera (or of the first one).
// -1 when --list is not among the options, else the exit code.
int ListCamera(int argc, char** argv) {
  // A scan of its own, ahead of the real parsing: it looks at every argument after the program
  // name, whichever mode is named, and judges none of the other options.
  bool list = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--list") == 0) list = true;
    // The same test as in ParseCommandLine: in "--camera --list" the second word is not taken for
    // a device, and the path stays empty. With several --camera options, the last one that names a
    // device counts.
    if (strcmp(argv[i], "--camera") == 0 && i + 1 < argc && strncmp(argv[i + 1], "--", 2) != 0)
      path = argv[i + 1];
  }
  if (!list) return -1;
  std::string text, error;
  if (!V4l2Source::List(SystemV4l2Device(), path, &text, &error)) {
    fprintf(stderr, "lumivex-host: %s\n", error.c_str());
    return 1;
  }
  // fputs rather than a printf call, so a % in text reported by a driver is printed as it is.
  fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before ParseCommandLine, which expects a value after every option but --help and
  // --camera and would refuse --list. A result of -1 means carry on.
  if (int rc = ListCamera(argc, argv); rc >= 0) return rc;
  // FFmpeg's own notes (deprecated formats, stream probing) stay quiet; errors still show.
  av_log_set_level(AV_LOG_ERROR);
  int i = 1;
  // Drops the program name and the mode word, so the player sees its options from index 0.
  if (i < argc && strcmp(argv[i], "player") == 0) return RunPlayerMode(argc - 2, argv + 2);
  // The word camera may be left out: options start at index 2 with it, at 1 without.
  if (i < argc && strcmp(argv[i], "camera") == 0) ++i;

  CameraOptions o;
  // Set before parsing, because pSrcFormat starts out null and CreateSource dereferences it for
  // the test pattern; --format replaces it.
  o.source.pSrcFormat = FindHostFormat(FOURCC_MJPG);
  // Both sides fill the same object: ParseCommandLine writes o.source, the lambda the fields
  // around it. The lambda holds o by reference, which is sound because it is used only during this
  // call.
  const int rc = ParseCommandLine(argc - i, argv + i, &o.source, Usage,
                                  [&o](const std::string& a, const char* v, bool* ok) {
    if (a == "--out-format") {
      const HostFormat* f = FindHostFormat(std::string(v));
      *ok = f && f->eShape != HostShape::kCoded;
      // Assigned only when accepted, so a bad code does not overwrite the format already there.
      if (*ok) o.pOutFormat = f;
    } else if (a == "--out-size") {
      *ok = ParseSize(v, &o.nOutWidth, &o.nOutHeight);
    } else if (a == "--seconds") {
      *ok = ParseNumber(v, &o.dSeconds);
    } else if (a == "--pull-fps") {
      *ok = ParseNumber(v, &o.dPullFps);
    } else if (a == "--snapshot") {
      // The word none is a request here, not a file name; ./none would still name such a file.
      o.snapshotPath = strcmp(v, "none") == 0 ? "" : v;
    } else if (a == "--snapshot-every") {
      *ok = ParseNumber(v, &o.dSnapshotEvery);
    } else {
      // Not known here either: ParseCommandLine then reports an unknown option, prints the usage
      // and returns 2.
      return false;
    }
    // True means the name was recognised, even when its value was bad; *ok carries that.
    return true;
  });
  // Asking for help is a success, so 1 becomes exit code 0, while 2 is passed on.
  if (rc) return rc == 1 ? 0 : rc;
  return RunCameraMode(o);
}
