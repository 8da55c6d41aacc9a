// Camera adapter pull loop: a host source of 640x480 YUY2 pictures at 30 fps goes in, the
// adapter hands out BGRA 320x240 copies, and the host pulls them for two seconds at 60 Hz.
//
//   camera_pull [path of libLumivex.so]
//
// Exits with 0 when pictures came through the right way up and with their colours.
#include "example_host.h"

namespace {

const int32_t kOutWidth = 320, kOutHeight = 240;

// 'R', 'B' or 'W' for a red, blue or white BGRA pixel, '?' for anything else.
char ColourOf(const uint8_t* bgra) {
  const int b = bgra[0], g = bgra[1], r = bgra[2];
  if (r > 200 && g > 200 && b > 200) return 'W';
  if (r > 200 && g < 60 && b < 60) return 'R';
  if (b > 200 && g < 60 && r < 60) return 'B';
  return '?';
}

// The colour most of a row's pixels have, and the first white pixel's x (-1 without one).
char RowColour(const uint8_t* row, int32_t width, int32_t* white) {
  int red = 0, blue = 0;
  *white = -1;
  for (int32_t x = 0; x < width; ++x) {
    const char c = ColourOf(row + 4 * x);
    red += c == 'R';
    blue += c == 'B';
    if (c == 'W' && *white < 0) *white = x;
  }
  return red > width / 2 ? 'R' : blue > width / 2 ? 'B' : '?';
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = ModulePath(argc, argv);
  printf("Lumivex %s (binary interface %d), module %s\n", LUMIVEX_VERSION, LUMIVEX_ABI_VERSION,
         path.c_str());
  PFN_DllGetClassObject getClassObject = LoadModule(path);
  if (!getClassObject) return 1;

  // The adapter, by its configuration interface; its stream and control interfaces by query.
  Ref<ICaptureCamera> camera;
  HRESULT hr = CreateObject(getClassObject, CLSID_CaptureCamera, IID_ICaptureCamera, camera.out());
  Ref<ICaptureStreamEx> stream;
  Ref<ICaptureStreamControl> control;
  if (FAILED(hr) || FAILED(camera.As(IID_ICaptureStreamEx, &stream)) ||
      FAILED(camera.As(IID_ICaptureStreamControl, &control))) {
    fprintf(stderr, "cannot create the camera adapter: 0x%08x\n", (unsigned)hr);
    return 1;
  }
  if (FAILED(hr = stream->Init())) {  // fails when the module's base services are missing
    fprintf(stderr, "Init: 0x%08x\n", (unsigned)hr);
    return 1;
  }

  // The adapter takes its own reference on the source; this one goes at the end of main. The
  // source has two interfaces: LvxStreamUnknown names its IUnknown.
  Ref<PatternSource> source(new PatternSource(640, 480, 30.0));
  if (FAILED(hr = camera->SetCaptureStream(LvxStreamUnknown(source.get())))) {
    fprintf(stderr, "SetCaptureStream: 0x%08x\n", (unsigned)hr);
    return 1;
  }
  if (FAILED(hr = camera->SetOutInfo(FOURCC_BGRA, kOutWidth, kOutHeight))) {
    fprintf(stderr, "SetOutInfo: 0x%08x\n", (unsigned)hr);
    return 1;
  }
  if (FAILED(hr = stream->Start())) {  // builds the converter and starts the chain
    fprintf(stderr, "Start: 0x%08x\n", (unsigned)hr);
    return 1;
  }
  printf("source YUY2 640x480 at 30 fps, adapter BGRA %dx%d\n", kOutWidth, kOutHeight);

  // The pull loop. The adapter hands out its own copy of the newest converted picture, the
  // same record again while nothing newer has come, and null before the first one. Its
  // nSequence stays 0, so this host tells pictures apart by their content: the white column.
  int pulls = 0, frames = 0, pictures = 0, wrongSize = 0, wrongColours = 0;
  int32_t lastWhite = -2;
  const int64_t t0 = NowNS();
  while (NowNS() - t0 < 2000000000) {
    FrameRecord* frame = nullptr;
    stream->LockFrame(&frame);
    ++pulls;
    if (frame) {
      // Valid from LockFrame to UnlockFrame: the pixels are BGRA rows of width * 4 bytes.
      ++frames;
      const BITMAPINFOHEADER& h = frame->bmiHeader;
      if (h.biWidth != kOutWidth || h.biHeight != kOutHeight) {
        ++wrongSize;
      } else {
        int32_t white, unused;
        const uint8_t* top = frame->pBits;
        const uint8_t* bottom = frame->pBits + (size_t)(h.biHeight - 1) * h.biWidth * 4;
        if (RowColour(top, h.biWidth, &white) != 'R' || RowColour(bottom, h.biWidth, &unused) != 'B')
          ++wrongColours;
        if (white != lastWhite) ++pictures;
        lastWhite = white;
      }
    }
    stream->UnlockFrame(frame);  // exactly once after every LockFrame, with null too
    SleepMs(1000 / 60);
  }
  control->Control(CAPTURE_CMD_STOP, nullptr);  // stops the converter's worker

  printf("%d pulls: %d frames, %d different pictures; %d of the wrong size, %d with the wrong "
         "colours\n",
         pulls, frames, pictures, wrongSize, wrongColours);
  if (pictures < 10 || wrongSize || wrongColours) return 1;
  printf("top row red, bottom row blue: the first row in memory is the top row\n");
  return 0;
}
