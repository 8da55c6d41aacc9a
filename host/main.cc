// lumivex-host: the reference host program. It loads libLumivex.so from its own folder with
// dlopen, obtains every object through DllGetClassObject, and drives the camera adapter with
// a source of its own.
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

namespace {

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
          "  --format CODE          test pattern code (default MJPG)\n"
          "  --size WxH             test pattern size (default 1280x720)\n"
          "  --fps N                test pattern frame rate (default 30)\n"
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

}  // namespace

int main(int argc, char** argv) {
  CameraOptions o;
  o.pSrcFormat = FindHostFormat(FOURCC_MJPG);
  o.pOutFormat = FindHostFormat(FOURCC_BGRA);
  o.pFileFormat = FindHostFormat(FOURCC_NV12);

  int i = 1;
  if (i < argc && strcmp(argv[i], "player") == 0) {
    av_log_set_level(AV_LOG_ERROR);
    return RunPlayerMode(argc - 2, argv + 2);
  }
  if (i < argc && strcmp(argv[i], "camera") == 0) ++i;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "lumivex-host: unknown option or missing value: %s\n\n", a.c_str());
      Usage(stderr);
      return 2;
    }
    const char* v = argv[++i];
    bool ok = true;
    if (a == "--source") {
      if (strcmp(v, "test") == 0) o.bFileSource = false;
      else if (strcmp(v, "file") == 0) o.bFileSource = true;
      else ok = false;
    } else if (a == "--file") {
      o.bFileSource = true;
      o.filePath = v;
    } else if (a == "--file-format") {
      const HostFormat* f = FindHostFormat(std::string(v));
      ok = f && (f->nFourCC == FOURCC_NV12 || f->nFourCC == FOURCC_YUY2);
      if (ok) o.pFileFormat = f;
    } else if (a == "--format") {
      ok = (o.pSrcFormat = FindHostFormat(std::string(v))) != nullptr;
    } else if (a == "--size") {
      ok = ParseSize(v, &o.nSrcWidth, &o.nSrcHeight);
    } else if (a == "--fps") {
      ok = ParseNumber(v, &o.dSrcFps);
    } else if (a == "--out-format") {
      const HostFormat* f = FindHostFormat(std::string(v));
      ok = f && f->eShape != HostShape::kCoded;
      if (ok) o.pOutFormat = f;
    } else if (a == "--out-size") {
      ok = ParseSize(v, &o.nOutWidth, &o.nOutHeight);
    } else if (a == "--seconds") {
      ok = ParseNumber(v, &o.dSeconds);
    } else if (a == "--pull-fps") {
      ok = ParseNumber(v, &o.dPullFps);
    } else if (a == "--snapshot") {
      o.snapshotPath = strcmp(v, "none") == 0 ? "" : v;
    } else if (a == "--snapshot-every") {
      ok = ParseNumber(v, &o.dSnapshotEvery);
    } else {
      fprintf(stderr, "lumivex-host: unknown option: %s\n\n", a.c_str());
      Usage(stderr);
      return 2;
    }
    if (!ok) {
      fprintf(stderr, "lumivex-host: bad value for %s: %s\n", a.c_str(), v);
      return 2;
    }
  }
  if (o.bFileSource && o.filePath.empty()) {
    fprintf(stderr, "lumivex-host: --source file needs --file PATH\n");
    return 2;
  }
  // FFmpeg's own notes (deprecated formats, stream probing) stay quiet; errors still show.
  av_log_set_level(AV_LOG_ERROR);
  return RunCameraMode(o);
}
