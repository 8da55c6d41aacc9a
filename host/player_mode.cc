/*
 * Runs the player from setup to exit code: it opens the module, source and windows, creates and
 * starts the player, plays until an end condition, writes the requested pictures, then stops and
 * sums up. Two threads meet here. The player's worker calls ShowCounter::OnShow for shown frames,
 * while the main thread polls window events and prints the counts. The counts cross over as
 * atomics and the snapshot under snapLock. Why the run ended (PlayEnd) decides which pictures are
 * written and takes part in the exit code.
 */
#include "player_mode.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/com_ref.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "host_module.h"
#include "host_options.h"
#include "host_source.h"
#include "host_windows.h"
#include "player_messages.h"

namespace {

// What the show callback saw, on the player's worker thread.
struct ShowCounter {
  // Counts every valid show callback, repeats included; repeated is the part of it whose picture
  // matched the one before.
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
      // Maps k = 0..63 onto rows 0..h-1, both ends included: with h = 720, k = 1 gives row 719 /
      // 63 = 11 and k = 63 gives row 719. Below 64 rows some rows are simply taken more than once.
      const uint8_t* r = px + (size_t)((int64_t)k * (h - 1) / 63) * row;
      for (size_t x = 0; x < row; x += 4) s = (s ^ *(const uint32_t*)(r + x)) * 1099511628211ull;
    }
    return s;
  }

  static void OnShow(void* user, int32_t w, int32_t h, const uint8_t* px) {
    auto* c = static_cast<ShowCounter*>(user);
    if (w <= 0 || h <= 0 || !px) return;
    const uint64_t sig = Signature(w, h, px);
    // The first frame has no predecessor, so lastSignature means nothing until presented is above
    // zero.
    if (c->presented.load() > 0 && sig == c->lastSignature) ++c->repeated;
    c->lastSignature = sig;
    ++c->presented;
    base::MutexLock g(&c->snapLock);
    if (c->wantSnapshot) {
      // The pixels are copied so that the main thread can write them out after this callback has
      // returned.
      c->snapshot.assign(px, px + (size_t)w * h * 4);
      c->snapWidth = w;
      c->snapHeight = h;
      c->wantSnapshot = false;
      c->haveSnapshot = true;
    }
  }
};

// Example: 100 produced, 120 presented and 30 repeated means 90 different pictures shown, so 10
// were never shown. The counters are read at slightly different moments, so the result is held at
// zero or above.
int64_t NeverShown(int64_t produced, const ShowCounter& c) {
  const int64_t shown = c.presented.load() - c.repeated.load();
  return produced > shown ? produced - shown : 0;
}

// Asks the show callback for the next frame and waits for it (at most two seconds).
bool TakeSnapshot(ShowCounter* c) {
  {
    base::MutexLock g(&c->snapLock);
    c->wantSnapshot = true;
    // Clearing this in the same locked step as the request keeps an earlier snapshot from being
    // taken for the new one.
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

// Creates the player, initialises it and gives it the host's callbacks; false after printing
// why.
bool CreatePlayer(const LumivexModule& module, PlayerMessages* messages, ShowCounter* counter,
                  ComRef<ILumivex>* player) {
  HRESULT hr = module.CreateInstance(CLSID_Lumivex, IID_ILumivex, player->PutVoid());
  if (FAILED(hr)) {
    fprintf(stderr, "lumivex-host: cannot create the player: 0x%08x\n", (unsigned)hr);
    return false;
  }
  if (FAILED(hr = (*player)->Init())) {
    fprintf(stderr,
            "lumivex-host: the player's Init failed: 0x%08x (is libKorvane.so beside the "
            "module?)\n",
            (unsigned)hr);
    return false;
  }
  // Both callbacks are optional interfaces: without them the player still runs, but without the
  // show callback nothing is counted and the run ends as if no frame was presented. They are set
  // before StartPlayer, so the first messages and frames are not missed.
  ComRef<ILumivexCallback> callback = player->As<ILumivexCallback>(IID_ILumivexCallback);
  if (callback) callback->SetCallback(&PlayerMessages::Callback, messages);
  ComRef<ILumivexShowCallback> show = player->As<ILumivexShowCallback>(IID_ILumivexShowCallback);
  if (show) show->SetShowCallback(&ShowCounter::OnShow, counter);
  return true;
}

// A view on each window, then the source, then Start; false after printing why.
bool StartPlayer(ILumivex* player, const HostWindows& windows, const PlayerOptions& o,
                 ICaptureStreamEx* src) {
  HRESULT hr;
  for (int i = 0; i < windows.Count(); ++i) {
    uint32_t number = 0;
    // A view that cannot attach is only reported and the remaining windows are still tried; a
    // failure of SetCaptureStream or Start ends the setup.
    hr = player->AddView(reinterpret_cast<HWND>(windows.Id(i)), &number);
    printf("view %u: window 0x%lx %dx%d%s\n", number, windows.Id(i), o.nWinWidth, o.nWinHeight,
           SUCCEEDED(hr) ? "" : " (the view could not attach)");
  }
  if (FAILED(hr = player->SetCaptureStream(src))) {
    fprintf(stderr, "lumivex-host: SetCaptureStream failed: 0x%08x\n", (unsigned)hr);
    return false;
  }
  if (FAILED(hr = player->Start())) {
    fprintf(stderr, "lumivex-host: Start failed: 0x%08x\n", (unsigned)hr);
    return false;
  }
  return true;
}

enum class PlayEnd { kTimeUp, kWindowClosed, kSourceFailed };

// Plays until the time is up, a window is closed or the camera fails, with a progress line
// once a second.
PlayEnd Play(const HostSource& source, HostWindows* windows, const PlayerMessages& messages,
             const ShowCounter& counter, int64_t t0, double seconds) {
  const int64_t tEnd = t0 + (int64_t)(seconds * 1e9);
  int64_t nextReport = t0 + 1000000000LL;
  int64_t lastPresented = 0, lastReportAt = t0;
  for (;;) {
    const int64_t now = HostNowNS();
    // The time is checked first, so a run that reaches its end counts as complete even if the
    // source fails at the same moment.
    if (now >= tEnd) return PlayEnd::kTimeUp;
    // A camera that could not start or stopped (unplugged, failing) ends the run; both said
    // why already.
    if (messages.Occupied() || !source.EndMessage().empty()) return PlayEnd::kSourceFailed;
    const int64_t untilReport = nextReport - now;
    // Adding 1 rounds the wait up to a whole millisecond: with 0.4 ms left it waits 1 ms instead
    // of spinning with a zero time-out.
    HostWindows::Events ev = windows->Poll((int)(untilReport > 0 ? untilReport / 1000000 + 1 : 0));
    for (const std::string& r : ev.resized) printf("resized: %s\n", r.c_str());
    if (ev.bClosed) {
      printf("a window was closed: ending\n");
      return PlayEnd::kWindowClosed;
    }
    // nextReport advances in fixed steps so that late wake-ups do not add up, while the rate is
    // divided by the time that really passed: 62 new frames in 1.033 s print as 60.0/s.
    if (HostNowNS() >= nextReport) {
      const int64_t t = HostNowNS();
      const int64_t presented = counter.presented.load();
      printf("%6.1f s  presented %6lld  %5.1f/s  repeated %4lld  never shown %4lld\n",
             (t - t0) / 1e9, (long long)presented,
             (presented - lastPresented) / ((t - lastReportAt) / 1e9),
             (long long)counter.repeated.load(),
             (long long)NeverShown(source.FramesProduced(), counter));
      fflush(stdout);
      lastPresented = presented;
      lastReportAt = t;
      nextReport += 1000000000LL;
    }
  }
}

// The window shot (after a run that played to its end) and the snapshot (unless the source
// failed); 0, or 3 when one could not be written.
int WriteShots(const PlayerOptions& o, PlayEnd end, HostWindows* windows, ShowCounter* counter) {
  int rc = 0;
  std::string error;
  // Only a run that reached its time is read back, since after a close the window may be gone.
  if (end == PlayEnd::kTimeUp && !o.windowShotPath.empty()) {
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    if (windows->ReadBack(0, &px, &w, &h) && WriteBgrxPng(o.windowShotPath, px, w, h, &error)) {
      printf("window shot: %s (%dx%d)\n", o.windowShotPath.c_str(), w, h);
    } else {
      fprintf(stderr, "lumivex-host: window shot %s failed\n", o.windowShotPath.c_str());
      rc = 3;
    }
  }
  if (end != PlayEnd::kSourceFailed && !o.snapshotPath.empty()) {
    // TakeSnapshot needs show callbacks still arriving, so the player must be running here. It
    // takes snapLock itself, so the lock below may only be taken after it returns.
    bool ok = TakeSnapshot(counter);
    // Held while the file is written, so that the show callback cannot replace the snapshot
    // meanwhile.
    base::MutexLock g(&counter->snapLock);
    if (ok && WriteBgrxPng(o.snapshotPath, counter->snapshot, counter->snapWidth,
                           counter->snapHeight, &error)) {
      printf("snapshot: %s (%dx%d)\n", o.snapshotPath.c_str(), counter->snapWidth,
             counter->snapHeight);
    } else {
      fprintf(stderr, "lumivex-host: snapshot %s failed\n", o.snapshotPath.c_str());
      rc = 3;
    }
  }
  return rc;
}

}  // namespace

int RunPlayerMode(const SourceOptions& so, const PlayerOptions& o) {
  LumivexModule module;
  ComRef<ICaptureStreamEx> src;
  HostSource* source = OpenModuleAndSource(so, &module, &src);
  if (!source) return 1;
  HostWindows windows;
  std::string error;
  if (!windows.Open(o.nWindows, o.nWinWidth, o.nWinHeight, &error)) {
    fprintf(stderr, "lumivex-host: %s\n", error.c_str());
    return 1;
  }
  // counter and messages are handed to the player as raw pointers. Declared before it, they are
  // destroyed after the player reference on every return path, as are the windows its views draw
  // into.
  ShowCounter counter;
  PlayerMessages messages(stderr);
  ComRef<ILumivex> player;
  if (!CreatePlayer(module, &messages, &counter, &player)) return 1;
  if (!StartPlayer(player.Get(), windows, o, src.Get())) return 1;

  const int64_t t0 = HostNowNS();
  const PlayEnd end = Play(*source, &windows, messages, counter, t0, o.dSeconds);
  const int rc = WriteShots(o, end, &windows, &counter);

  // Stopping comes after WriteShots, which needs a live player, and the views are removed while
  // their windows still exist.
  player->Stop();
  player->RemoveAllViews();
  const double seconds = (HostNowNS() - t0) / 1e9;
  const int64_t presented = counter.presented.load();
  printf("summary: %lld frames presented in %.2f s (%.1f/s), %lld repeated, %lld never shown; "
         "source made %lld frames\n",
         (long long)presented, seconds, presented / seconds, (long long)counter.repeated.load(),
         (long long)NeverShown(source->FramesProduced(), counter),
         (long long)source->FramesProduced());
  // A failed source (4) outranks a run without frames (2), which outranks a picture that could not
  // be written (3, in rc). Setup failures have already returned 1.
  if (end == PlayEnd::kSourceFailed) return 4;
  if (presented == 0) {
    fprintf(stderr, "lumivex-host: no frame was presented\n");
    return 2;
  }
  return rc;
}
