#include "player_mode.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "file_source.h"
#include "host_module.h"
#include "host_options.h"
#include "host_windows.h"
#include "player_messages.h"
#include "test_source.h"
#include "v4l2_source.h"

namespace {

struct PlayerOptions {
  SourceOptions source;
  int nWindows = 1;
  int nWinWidth = 640, nWinHeight = 360;
  double dSeconds = 5.0;
  std::string snapshotPath;    // empty: none
  std::string windowShotPath;  // empty: none
};

void Usage(FILE* out) {
  fprintf(out,
          "usage: lumivex-host player [options]\n"
          "\n"
          "Shows a source live in X11 windows through the module's player, prints a progress\n"
          "line once a second and a summary. Without options: the YUY2 test pattern at\n"
          "1280x720, 30 fps, in one 640x360 window, for five seconds.\n"
          "\n"
          "  --source test|file     the generated test pattern (default) or a video file\n"
          "  --file PATH            the video file (implies --source file)\n"
          "  --file-format CODE     code for decoded files: NV12 (default) or YUY2\n"
          "  --camera [/dev/videoN] a V4L2 camera (default: the first capture device)\n"
          "  --list                 print the camera's formats, sizes and rates, and exit\n"
          "  --format CODE          test pattern code (default YUY2; MJPG, BGRA, NV12 ...); for a\n"
          "                         camera MJPG, YUYV, UYVY or NV12\n"
          "  --size WxH             test pattern size (default 1280x720), or the camera's\n"
          "  --fps N                test pattern frame rate (default 30), or the camera's\n"
          "  --windows N            number of windows (default 1)\n"
          "  --window-size WxH      size of each window (default 640x360)\n"
          "  --seconds N            how long to play (default 5); closing a window ends sooner\n"
          "  --snapshot PATH        PNG of the last frame shown (from the show callback)\n"
          "  --window-shot PATH     PNG of the first window as the screen shows it\n"
          "\n"
          "codes: %s\n",
          HostFormatNames().c_str());
}

// 0: parsed; otherwise the exit code (1 for --help).
int ParseOptions(int argc, char** argv, PlayerOptions* o) {
  o->source.pSrcFormat = FindHostFormat(FOURCC_YUY2);
  return ParseCommandLine(argc, argv, &o->source, Usage, [o](const std::string& a, const char* v,
                                                             bool* ok) {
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
  });
}

// What the show callback saw, on the player's worker thread.
struct ShowCounter {
  std::atomic<int64_t> presented{0};
  std::atomic<int64_t> repeated{0};
  uint64_t lastSignature = 0;  // worker thread only
  // The snapshot: requested by the main thread, filled by the next show callback.
  base::Mutex snapLock;
  bool wantSnapshot GUARDED_BY(snapLock) = false;
  bool haveSnapshot GUARDED_BY(snapLock) = false;
  std::vector<uint8_t> snapshot GUARDED_BY(snapLock);
  int snapWidth GUARDED_BY(snapLock) = 0;
  int snapHeight GUARDED_BY(snapLock) = 0;

  // A signature of 64 rows spread over the picture: equal pictures give equal signatures.
  static uint64_t Signature(int32_t w, int32_t h, const uint8_t* px) {
    uint64_t s = 1469598103934665603ull;
    const size_t row = (size_t)w * 4;
    for (int k = 0; k < 64; ++k) {
      const uint8_t* r = px + (size_t)((int64_t)k * (h - 1) / 63) * row;
      for (size_t x = 0; x < row; x += 4) s = (s ^ *(const uint32_t*)(r + x)) * 1099511628211ull;
    }
    return s;
  }

  static void OnShow(void* user, int32_t w, int32_t h, const uint8_t* px) {
    auto* c = static_cast<ShowCounter*>(user);
    if (w <= 0 || h <= 0 || !px) return;
    const uint64_t sig = Signature(w, h, px);
    if (c->presented.load() > 0 && sig == c->lastSignature) ++c->repeated;
    c->lastSignature = sig;
    ++c->presented;
    base::MutexLock g(&c->snapLock);
    if (c->wantSnapshot) {
      c->snapshot.assign(px, px + (size_t)w * h * 4);
      c->snapWidth = w;
      c->snapHeight = h;
      c->wantSnapshot = false;
      c->haveSnapshot = true;
    }
  }
};

int64_t NeverShown(int64_t produced, const ShowCounter& c) {
  const int64_t shown = c.presented.load() - c.repeated.load();
  return produced > shown ? produced - shown : 0;
}

// Asks the show callback for the next frame and waits for it (at most two seconds).
bool TakeSnapshot(ShowCounter* c) {
  {
    base::MutexLock g(&c->snapLock);
    c->wantSnapshot = true;
    c->haveSnapshot = false;
  }
  for (int i = 0; i < 200; ++i) {
    {
      base::MutexLock g(&c->snapLock);
      if (c->haveSnapshot) return true;
    }
    struct timespec ts = {0, 10000000};
    nanosleep(&ts, nullptr);
  }
  return false;
}

}  // namespace

int RunPlayerMode(int argc, char** argv) {
  PlayerOptions o;
  if (int rc = ParseOptions(argc, argv, &o)) return rc == 1 ? 0 : rc;

  LumivexModule module;
  std::string error;
  if (!module.Load(&error)) {
    fprintf(stderr, "lumivex-host: %s\n", error.c_str());
    return 1;
  }
  printf("module:  %s\n", module.Path().c_str());

  HostSource* source = CreateSource(o.source, &error);
  if (!source) {
    fprintf(stderr, "lumivex-host: %s\n", error.c_str());
    return 1;
  }
  ComRef<ICaptureStreamEx> src;
  src.Attach(source);  // the creator's reference
  printf("source:  %s\n", source->Describe().c_str());

  HostWindows windows;
  if (!windows.Open(o.nWindows, o.nWinWidth, o.nWinHeight, &error)) {
    fprintf(stderr, "lumivex-host: %s\n", error.c_str());
    return 1;
  }

  ComRef<ILumivex> player;
  HRESULT hr = module.CreateInstance(CLSID_Lumivex, IID_ILumivex, player.PutVoid());
  if (FAILED(hr)) {
    fprintf(stderr, "lumivex-host: cannot create the player: 0x%08x\n", (unsigned)hr);
    return 1;
  }
  if (FAILED(hr = player->Init())) {
    fprintf(stderr,
            "lumivex-host: the player's Init failed: 0x%08x (is libKorvane.so beside the "
            "module?)\n",
            (unsigned)hr);
    return 1;
  }
  ShowCounter counter;
  PlayerMessages messages(stderr);
  {
    ComRef<ILumivexCallback> callback;
    if (SUCCEEDED(player->QueryInterface(IID_ILumivexCallback, callback.PutVoid())))
      callback->SetCallback(&PlayerMessages::Callback, &messages);
  }
  {
    ComRef<ILumivexShowCallback> show;
    if (SUCCEEDED(player->QueryInterface(IID_ILumivexShowCallback, show.PutVoid())))
      show->SetShowCallback(&ShowCounter::OnShow, &counter);
  }
  for (int i = 0; i < windows.Count(); ++i) {
    uint32_t number = 0;
    hr = player->AddView(reinterpret_cast<HWND>(windows.Id(i)), &number);
    printf("view %u: window 0x%lx %dx%d%s\n", number, windows.Id(i), o.nWinWidth, o.nWinHeight,
           SUCCEEDED(hr) ? "" : " (the view could not attach)");
  }
  if (FAILED(hr = player->SetCaptureStream(src.Get()))) {
    fprintf(stderr, "lumivex-host: SetCaptureStream failed: 0x%08x\n", (unsigned)hr);
    return 1;
  }
  if (FAILED(hr = player->Start())) {
    fprintf(stderr, "lumivex-host: Start failed: 0x%08x\n", (unsigned)hr);
    return 1;
  }

  const int64_t t0 = HostNowNS();
  const int64_t tEnd = t0 + (int64_t)(o.dSeconds * 1e9);
  int64_t nextReport = t0 + 1000000000LL;
  int64_t lastPresented = 0, lastReportAt = t0;
  bool closed = false;
  bool failed = false;
  for (;;) {
    const int64_t now = HostNowNS();
    if (now >= tEnd) break;
    // A camera that could not start or stopped (unplugged, failing) ends the run; both said
    // why already.
    if (messages.Occupied() || !source->EndMessage().empty()) {
      failed = true;
      break;
    }
    const int64_t untilReport = nextReport - now;
    HostWindows::Events ev = windows.Poll((int)(untilReport > 0 ? untilReport / 1000000 + 1 : 0));
    for (const std::string& r : ev.resized) printf("resized: %s\n", r.c_str());
    if (ev.bClosed) {
      printf("a window was closed: ending\n");
      closed = true;
      break;
    }
    if (HostNowNS() >= nextReport) {
      const int64_t t = HostNowNS();
      const int64_t presented = counter.presented.load();
      printf("%6.1f s  presented %6lld  %5.1f/s  repeated %4lld  never shown %4lld\n",
             (t - t0) / 1e9, (long long)presented,
             (presented - lastPresented) / ((t - lastReportAt) / 1e9),
             (long long)counter.repeated.load(),
             (long long)NeverShown(source->FramesProduced(), counter));
      fflush(stdout);
      lastPresented = presented;
      lastReportAt = t;
      nextReport += 1000000000LL;
    }
  }

  int rc = 0;
  if (!closed && !failed && !o.windowShotPath.empty()) {
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    if (windows.ReadBack(0, &px, &w, &h) && WriteBgrxPng(o.windowShotPath, px, w, h, &error)) {
      printf("window shot: %s (%dx%d)\n", o.windowShotPath.c_str(), w, h);
    } else {
      fprintf(stderr, "lumivex-host: window shot %s failed\n", o.windowShotPath.c_str());
      rc = 3;
    }
  }
  if (!failed && !o.snapshotPath.empty()) {
    bool ok = TakeSnapshot(&counter);
    base::MutexLock g(&counter.snapLock);
    if (ok && WriteBgrxPng(o.snapshotPath, counter.snapshot, counter.snapWidth, counter.snapHeight,
                           &error)) {
      printf("snapshot: %s (%dx%d)\n", o.snapshotPath.c_str(), counter.snapWidth,
             counter.snapHeight);
    } else {
      fprintf(stderr, "lumivex-host: snapshot %s failed\n", o.snapshotPath.c_str());
      rc = 3;
    }
  }

  player->Stop();
  player->RemoveAllViews();
  const double seconds = (HostNowNS() - t0) / 1e9;
  const int64_t presented = counter.presented.load();
  printf("summary: %lld frames presented in %.2f s (%.1f/s), %lld repeated, %lld never shown; "
         "source made %lld frames\n",
         (long long)presented, seconds, presented / seconds, (long long)counter.repeated.load(),
         (long long)NeverShown(source->FramesProduced(), counter),
         (long long)source->FramesProduced());
  if (failed) return 4;
  if (presented == 0) {
    fprintf(stderr, "lumivex-host: no frame was presented\n");
    return 2;
  }
  return rc;
}
