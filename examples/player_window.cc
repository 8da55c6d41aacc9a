// The player in a window: a host source of 640x480 YUY2 pictures at 30 fps, shown for two
// seconds in an X11 window of 480x360 that the host creates; the show callback counts the
// frames presented.
//
//   player_window [path of libLumivex.so]      (needs an X server: DISPLAY)
//
// Exits with 0 when frames were shown and the window holds the picture the right way up.
#include "example_host.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const int kWidth = 480, kHeight = 360;

// Runs on the player's worker thread, after the frame is drawn in every view; the pixels are
// valid during the call only.
void OnShown(void* user, int32_t, int32_t, const uint8_t*) {
  ++*static_cast<std::atomic<int>*>(user);
}

// Runs on the worker thread when the source's Start says the camera is in use.
void OnMessage(void*, uint32_t message, uint32_t value, uint32_t) {
  if (message == CAPTURE_MESSAGE_WEBCAM_OCCUPIED)
    fprintf(stderr, "the camera is in use (0x%08x)\n", (unsigned)value);
}

// The colour the window shows at (x, y), as 'R', 'B' or '?'.
char ColourAt(Display* display, Window window, int x, int y) {
  XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return '?';
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
  return r > 200 && g < 60 && b < 60 ? 'R' : b > 200 && g < 60 && r < 60 ? 'B' : '?';
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = ModulePath(argc, argv);
  printf("Lumivex %s (binary interface %d), module %s\n", LUMIVEX_VERSION, LUMIVEX_ABI_VERSION,
         path.c_str());
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "no X server (DISPLAY)\n");
    return 1;
  }
  // The host's window, mapped before the player is given it.
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth,
                                      kHeight, 0, 0, BlackPixel(display, DefaultScreen(display)));
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  XEvent event;
  do XNextEvent(display, &event);
  while (event.type != MapNotify);

  PFN_DllGetClassObject getClassObject = LoadModule(path);
  if (!getClassObject) return 1;
  int result = 1;
  std::atomic<int> frames{0};  // outlives the player, whose worker counts into it
  {
    Ref<ILumivex> player;
    Ref<ILumivexCallback> messages;
    Ref<ILumivexShowCallback> shown;
    HRESULT hr = CreateObject(getClassObject, CLSID_Lumivex, IID_ILumivex, player.out());
    if (FAILED(hr) || FAILED(player.As(IID_ILumivexCallback, &messages)) ||
        FAILED(player.As(IID_ILumivexShowCallback, &shown))) {
      fprintf(stderr, "cannot create the player: 0x%08x\n", (unsigned)hr);
      return 1;
    }
    if (FAILED(hr = player->Init())) {  // fails when the module's base services are missing
      fprintf(stderr, "Init: 0x%08x\n", (unsigned)hr);
      return 1;
    }
    messages->SetCallback(OnMessage, nullptr);
    shown->SetShowCallback(OnShown, &frames);

    // The player takes its own reference on the source and builds the chain behind it: a
    // colour converter from YUY2 to BGRA at 640x480.
    Ref<PatternSource> source(new PatternSource(640, 480, 30.0));
    uint32_t view = 0;
    if (FAILED(hr = player->SetCaptureStream(LvxStreamUnknown(source.get()))) ||
        FAILED(hr = player->AddView(reinterpret_cast<HWND>(window), &view)) ||
        FAILED(hr = player->Start())) {
      fprintf(stderr, "setting up the player: 0x%08x\n", (unsigned)hr);
      return 1;
    }
    printf("source YUY2 640x480 at 30 fps, shown in a %dx%d window (view %u)\n", kWidth,
           kHeight, (unsigned)view);

    // The player's worker draws; this thread only keeps the window's events flowing.
    for (const int64_t t0 = NowNS(); NowNS() - t0 < 2000000000;) {
      while (XPending(display)) XNextEvent(display, &event);
      SleepMs(10);
    }
    // What the window shows, read back in front of any other window once the player has
    // drawn a few more frames into it: red above, blue below.
    XRaiseWindow(display, window);
    XSync(display, False);
    const int drawn = frames.load();
    for (const int64_t t1 = NowNS(); frames.load() < drawn + 3 && NowNS() - t1 < 1000000000;)
      SleepMs(10);
    const char top = ColourAt(display, window, kWidth / 4, kHeight / 4);
    const char bottom = ColourAt(display, window, kWidth / 4, kHeight * 3 / 4);
    player->Stop();            // waits for the worker, then stops the chain and the source
    player->RemoveAllViews();  // before the window goes
    printf("%d frames shown; the window shows %c above and %c below\n", frames.load(), top,
           bottom);
    result = frames.load() >= 10 && top == 'R' && bottom == 'B' ? 0 : 1;
  }  // the last references go: the player, then the source
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return result;
}
