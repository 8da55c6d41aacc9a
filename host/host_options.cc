/*
 * Turns the command line into a HostCommand and opens the source it names. ParseCommandLine offers
 * an option to the source options first and to the chosen mode's own options second, and leaves
 * the rules that span several options to FinishSourceOptions at the end. ListCamera and
 * OpenModuleAndSource work from the resulting SourceOptions; the latter loads the module and then
 * calls CreateSource. Failures are printed here and reported by return value, so the caller
 * decides when to exit.
 */
#include "host_options.h"

#include <stdlib.h>
#include <string.h>

#include "file_source.h"
#include "host_module.h"
#include "test_source.h"
#include "v4l2_source.h"

namespace {

// One source option with its value: true when `name` is one, *ok false for a bad value.
bool SourceOption(const std::string& name, const char* v, SourceOptions* o, std::string* format,
                  bool* ok) {
  // The return value tells whether the name is known and *ok whether its value is good, so that
  // ParseCommandLine can print the usage for the first case and one line for the second.
  if (name == "--source") {
    *ok = !strcmp(v, "test") || !strcmp(v, "file");
    // The later option wins: --source test after --file turns the file off again, though its path
    // is kept.
    o->bFileSource = !strcmp(v, "file");
  } else if (name == "--file") {
    o->bFileSource = true;
    o->filePath = v;
  } else if (name == "--file-format") {
    const HostFormat* f = FindHostFormat(std::string(v));
    *ok = f && (f->nFourCC == FOURCC_NV12 || f->nFourCC == FOURCC_YUY2);
    // A bad code leaves the old pointer in place, so pFileFormat does not become null and
    // CreateSource can dereference it.
    if (*ok) o->pFileFormat = f;
  } else if (name == "--format") {
    *format = v;  // read once the source is known
  } else if (name == "--size") {
    *ok = ParseSize(v, &o->nSrcWidth, &o->nSrcHeight);
    // Pattern and camera keep separate copies. The pattern's 1280x720 default stays out of
    // cameraRequest, whose size is set here only when --size is given.
    o->cameraRequest.width = (uint32_t)o->nSrcWidth;
    o->cameraRequest.height = (uint32_t)o->nSrcHeight;
  } else if (name == "--fps") {
    *ok = ParseNumber(v, &o->dSrcFps);
    o->cameraRequest.fps = o->dSrcFps;
  } else {
    return false;
  }
  return true;
}

// One option of the camera mode, as SourceOption.
bool CameraOption(const std::string& a, const char* v, CameraOptions* o, bool* ok) {
  if (a == "--out-format") {
    const HostFormat* f = FindHostFormat(std::string(v));
    *ok = f && f->eShape != HostShape::kCoded;
    if (*ok) o->pOutFormat = f;
  } else if (a == "--out-size") {
    *ok = ParseSize(v, &o->nOutWidth, &o->nOutHeight);
  } else if (a == "--seconds") {
    *ok = ParseNumber(v, &o->dSeconds);
  } else if (a == "--pull-fps") {
    *ok = ParseNumber(v, &o->dPullFps);
  } else if (a == "--snapshot") {
    // An empty path stands for no snapshot; a file really called none can be given as ./none.
    o->snapshotPath = strcmp(v, "none") == 0 ? "" : v;
  } else if (a == "--snapshot-every") {
    *ok = ParseNumber(v, &o->dSnapshotEvery);
  } else {
    return false;
  }
  return true;
}

// One option of the player mode, as SourceOption.
bool PlayerOption(const std::string& a, const char* v, PlayerOptions* o, bool* ok) {
  // Stays 0 when parsing fails. The limit is tested before the cast to int, and the comparison
  // with the cast refuses fractions: 2.5 is not 2, and 0.5 is not 0.
  double d = 0;
  if (a == "--windows") {
    *ok = ParseNumber(v, &d) && d <= 16 && d == (int)d;
    o->nWindows = (int)d;
  } else if (a == "--window-size") {
    *ok = ParseSize(v, &o->nWinWidth, &o->nWinHeight);
  } else if (a == "--seconds") {
    *ok = ParseNumber(v, &o->dSeconds);
  } else if (a == "--snapshot") {
    o->snapshotPath = v;
  } else if (a == "--window-shot") {
    o->windowShotPath = v;
  } else {
    return false;
  }
  return true;
}

// --format for the source chosen, and the rules between the source options. 0 or 2.
int FinishSourceOptions(const std::string& format, SourceOptions* o) {
  // Waits until the options are read, since --camera may follow --format. The word is looked up in
  // a different table for each source: YUY2 names a pattern code, YUYV a camera format. Without
  // --format the pattern keeps the mode's default code.
  if (!format.empty()) {
    const bool ok = o->bCamera ? (o->cameraRequest.pixelformat = V4l2PixelFormatByName(format)) != 0
                               : (o->pSrcFormat = FindHostFormat(format)) != nullptr;
    if (!ok) {
      fprintf(stderr, "lumivex-host: bad value for --format: %s%s\n", format.c_str(),
              o->bCamera ? " (a camera: MJPG, YUYV, UYVY or NV12)" : "");
      return 2;
    }
  }
  if (o->bCamera && o->bFileSource) {
    fprintf(stderr, "lumivex-host: --camera and --file exclude each other\n");
    return 2;
  }
  if (o->bFileSource && o->filePath.empty()) {
    fprintf(stderr, "lumivex-host: --source file needs --file PATH\n");
    return 2;
  }
  return 0;
}

}  // namespace

void PrintUsage(FILE* out) {
  fprintf(out,
          "usage: lumivex-host [camera] [options]\n"
          "       lumivex-host player [options]\n"
          "\n"
          "camera (the default): pulls frames through the module's camera adapter, converted\n"
          "to the format and size asked for, prints a progress line once a second and a\n"
          "summary, and writes a PNG snapshot of the last frame. Without options: the MJPG\n"
          "test pattern at 1280x720, 30 fps, converted to BGRA 640x360, for five seconds.\n"
          "\n"
          "player: shows a source live in X11 windows through the module's player, prints a\n"
          "progress line once a second and a summary. Without options: the YUY2 test pattern\n"
          "at 1280x720, 30 fps, in one 640x360 window, for five seconds.\n"
          "\n"
          "source (both modes):\n"
          "  --source test|file     the generated test pattern (default) or a video file\n"
          "  --file PATH            the video file (implies --source file); MJPEG streams go\n"
          "                         to the module coded, other codecs decoded by the host\n"
          "  --file-format CODE     code for decoded files: NV12 (default) or YUY2\n"
          "  --camera [/dev/videoN] a V4L2 camera (default: the first capture device)\n"
          "  --list                 print the camera's formats, sizes and rates, and exit\n"
          "  --format CODE          test pattern code (default MJPG, player YUY2); for a camera\n"
          "                         MJPG, YUYV, UYVY or NV12 (default: MJPG at its largest size\n"
          "                         with 30 fps or more, else YUYV)\n"
          "  --size WxH             test pattern size (default 1280x720), or the camera's\n"
          "  --fps N                test pattern frame rate (default 30), or the camera's\n"
          "camera:\n"
          "  --out-format CODE      the adapter's output (default BGRA)\n"
          "  --out-size WxH         the adapter's output size (default 640x360)\n"
          "  --seconds N            how long to pull frames (default 5)\n"
          "  --pull-fps N           how often to pull (default twice the source's rate)\n"
          "  --snapshot PATH        final snapshot (default lumivex-snapshot.png; 'none': no\n"
          "                         snapshot)\n"
          "  --snapshot-every N     also a numbered snapshot every N seconds\n"
          "player:\n"
          "  --windows N            number of windows (default 1)\n"
          "  --window-size WxH      size of each window (default 640x360)\n"
          "  --seconds N            how long to play (default 5); closing a window ends sooner\n"
          "  --snapshot PATH        PNG of the last frame shown (from the show callback)\n"
          "  --window-shot PATH     PNG of the first window as the screen shows it\n"
          "\n"
          "codes: %s (case-sensitive; RGB stands for \"RGB \")\n",
          HostFormatNames().c_str());
}

int ParseCommandLine(int argc, char** argv, HostCommand* c) {
  int i = 1;
  // The mode is settled before the options because the pattern's default code and the set of known
  // options depend on it. The word counts only as the first argument; later it would be read as an
  // option.
  if (i < argc && strcmp(argv[i], "player") == 0) {
    c->mode = HostMode::kPlayer;
    ++i;
  } else if (i < argc && strcmp(argv[i], "camera") == 0) {
    ++i;
  }
  SourceOptions* o = &c->source;
  o->pSrcFormat = FindHostFormat(c->mode == HostMode::kPlayer ? FOURCC_YUY2 : FOURCC_MJPG);
  std::string format;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      PrintUsage(stdout);
      return 1;
    }
    if (a == "--list") {
      o->bList = true;
      continue;
    }
    if (a == "--camera") {  // its device may be left out
      o->bCamera = true;
      // "--camera /dev/video2 --fps 15" takes the path; "--camera --fps 15" leaves it empty, which
      // selects the first device.
      if (i + 1 < argc && strncmp(argv[i + 1], "--", 2) != 0) o->cameraPath = argv[++i];
      continue;
    }
    // Options that get this far take a value, so a last word without one is refused before its
    // name is looked up.
    if (i + 1 >= argc) {
      fprintf(stderr, "lumivex-host: unknown option or missing value: %s\n\n", a.c_str());
      PrintUsage(stderr);
      return 2;
    }
    const char* v = argv[++i];
    bool ok = true;
    // The || keeps a source option from reaching the mode's options. --seconds and --snapshot
    // exist in both modes, and the mode decides which structure they fill.
    const bool known = SourceOption(a, v, o, &format, &ok) ||
                       (c->mode == HostMode::kCamera ? CameraOption(a, v, &c->camera, &ok)
                                                     : PlayerOption(a, v, &c->player, &ok));
    if (!known) {
      fprintf(stderr, "lumivex-host: unknown option: %s\n\n", a.c_str());
      PrintUsage(stderr);
      return 2;
    }
    if (!ok) {
      fprintf(stderr, "lumivex-host: bad value for %s: %s\n", a.c_str(), v);
      return 2;
    }
  }
  return FinishSourceOptions(format, o);
}

int ListCamera(const SourceOptions& o) {
  std::string text, error;
  if (!V4l2Source::List(SystemV4l2Device(), o.cameraPath, &text, &error)) {
    fprintf(stderr, "lumivex-host: %s\n", error.c_str());
    return 1;
  }
  fputs(text.c_str(), stdout);
  return 0;
}

// Expects options that ParseCommandLine has passed: pSrcFormat is null in a fresh SourceOptions,
// and a camera would silently win over a file.
HostSource* CreateSource(const SourceOptions& o, std::string* error) {
  if (o.bCamera) return V4l2Source::Create(o.cameraPath, o.cameraRequest, error);
  if (o.bFileSource) return FileSource::Create(o.filePath, *o.pFileFormat, error);
  return TestSource::Create(*o.pSrcFormat, o.nSrcWidth, o.nSrcHeight, o.dSrcFps, error);
}

HostSource* OpenModuleAndSource(const SourceOptions& o, LumivexModule* module,
                                ComRef<ICaptureStreamEx>* src) {
  std::string error;
  // The module comes first, so that a missing library is reported before any file or camera is
  // opened.
  if (!module->Load(&error)) {
    fprintf(stderr, "lumivex-host: %s\n", error.c_str());
    return nullptr;
  }
  printf("module:  %s\n", module->Path().c_str());
  // A host object of this program, handed to the module by its interface.
  HostSource* source = CreateSource(o, &error);
  if (!source) {
    fprintf(stderr, "lumivex-host: %s\n", error.c_str());
    return nullptr;
  }
  src->Attach(source);  // takes the creator's reference
  printf("source:  %s\n", source->Describe().c_str());
  return source;
}

bool ParseSize(const char* s, int* w, int* h) {
  char x;
  int a, b;
  char rest;
  // The fourth conversion only catches trailing text: 1280x720 fills 3 fields, 1280x720p fills 4
  // and 1280x fills 2, and only 3 passes. *w and *h are unchanged on failure.
  if (sscanf(s, "%d%c%d%c", &a, &x, &b, &rest) != 3 || (x != 'x' && x != 'X')) return false;
  if (a <= 0 || b <= 0) return false;
  *w = a;
  *h = b;
  return true;
}

bool ParseNumber(const char* s, double* v) {
  char* end = nullptr;
  double d = strtod(s, &end);
  // Refuses text after the number, as in 30fps. An empty string leaves end at the terminator but
  // yields 0, and !(d > 0) also refuses NaN, which d <= 0 would let through.
  if (!end || *end || !(d > 0)) return false;
  *v = d;
  return true;
}
