/*
 * Turns the command line into a SourceOptions and then into the source it describes.
 * ParseCommandLine walks the arguments once, offers each name and value first to the shared source
 * options and then to the mode's callback, and leaves --format as text until the walk is over.
 * CreateSource relies on the checks made at the end of that walk, so it runs only after a result
 * of 0.
 */
#include "host_options.h"

#include <stdlib.h>
#include <string.h>

#include "file_source.h"
#include "test_source.h"
#include "v4l2_source.h"

namespace {

// One source option with its value: true when `name` is one, *ok false for a bad value.
bool SourceOption(const std::string& name, const char* v, SourceOptions* o, std::string* format,
                  bool* ok) {
  if (name == "--source") {
    *ok = !strcmp(v, "test") || !strcmp(v, "file");
    // The later of --source and --file decides: --source test after --file PATH goes back to the
    // test pattern.
    o->bFileSource = !strcmp(v, "file");
  } else if (name == "--file") {
    o->bFileSource = true;
    o->filePath = v;
  } else if (name == "--file-format") {
    const HostFormat* f = FindHostFormat(std::string(v));
    *ok = f && (f->nFourCC == FOURCC_NV12 || f->nFourCC == FOURCC_YUY2);
    // A refused code leaves the NV12 default in place, so the pointer CreateSource dereferences
    // stays valid.
    if (*ok) o->pFileFormat = f;
  } else if (name == "--format") {
    *format = v;  // read once the source is known
  } else if (name == "--size") {
    *ok = ParseSize(v, &o->nSrcWidth, &o->nSrcHeight);
    // The camera's request is touched only when --size is given; the 1280x720 default belongs to
    // the test pattern alone.
    o->cameraRequest.width = (uint32_t)o->nSrcWidth;
    o->cameraRequest.height = (uint32_t)o->nSrcHeight;
  } else if (name == "--fps") {
    *ok = ParseNumber(v, &o->dSrcFps);
    o->cameraRequest.fps = o->dSrcFps;
  } else {
    // Leaves *ok alone, so the caller can offer the same pair to the mode.
    return false;
  }
  return true;
}

// --format for the source chosen, and the rules between the source options. 0 or 2.
int FinishSourceOptions(const std::string& format, SourceOptions* o) {
  if (!format.empty()) {
    // Looked up only now because --camera may come after --format: "--format YUYV --camera" must
    // still be read as a V4L2 name.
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

int ParseCommandLine(int argc, char** argv, SourceOptions* o, void (*usage)(FILE*),
                     const ModeOption& modeOption) {
  std::string format;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      usage(stdout);
      return 1;
    }
    if (a == "--camera") {  // its device may be left out
      o->bCamera = true;
      // A following argument that starts with "--" is the next option, not a device.
      if (i + 1 < argc && strncmp(argv[i + 1], "--", 2) != 0) o->cameraPath = argv[++i];
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "lumivex-host: unknown option or missing value: %s\n\n", a.c_str());
      usage(stderr);
      return 2;
    }
    const char* v = argv[++i];
    bool ok = true;
    // The mode is asked only about names the source options do not know, so it cannot redefine one
    // of them.
    if (!SourceOption(a, v, o, &format, &ok) && !modeOption(a, v, &ok)) {
      fprintf(stderr, "lumivex-host: unknown option: %s\n\n", a.c_str());
      usage(stderr);
      return 2;
    }
    if (!ok) {
      fprintf(stderr, "lumivex-host: bad value for %s: %s\n", a.c_str(), v);
      return 2;
    }
  }
  return FinishSourceOptions(format, o);
}

HostSource* CreateSource(const SourceOptions& o, std::string* error) {
  if (o.bCamera) return V4l2Source::Create(o.cameraPath, o.cameraRequest, error);
  if (o.bFileSource) return FileSource::Create(o.filePath, *o.pFileFormat, error);
  return TestSource::Create(*o.pSrcFormat, o.nSrcWidth, o.nSrcHeight, o.dSrcFps, error);
}

bool ParseSize(const char* s, int* w, int* h) {
  char x;
  int a, b;
  char rest;
  // The trailing %c catches leftovers: "1280x720" converts three items, "1280x720p" four and is
  // refused.
  if (sscanf(s, "%d%c%d%c", &a, &x, &b, &rest) != 3 || (x != 'x' && x != 'X')) return false;
  if (a <= 0 || b <= 0) return false;
  *w = a;
  *h = b;
  return true;
}

bool ParseNumber(const char* s, double* v) {
  char* end = nullptr;
  double d = strtod(s, &end);
  // Written as !(d > 0) so that NaN is refused too; text after the number, as in "30fps", leaves
  // *end non-zero.
  if (!end || *end || !(d > 0)) return false;
  *v = d;
  return true;
}
