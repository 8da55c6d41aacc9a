// Time from a frame's publication to its pixels on the X server, for a live 30 fps YUY2 source
// shown scaled in a window, against GStreamer doing the same job in the same run:
//   player/latency/YUY2_<src>_<window>/lumivex          the module as built (the view it picks)
//   player/latency/YUY2_<src>_<window>/lumivex_gdi      the module without the renderer library:
//                                                        the GDI view
//   .../lumivex_baseline, .../lumivex_gdi_baseline       the same for the module build that
//                                                        LUMIVEX_BENCH_BASELINE names, if set
//   player/latency/YUY2_<src>_<window>/gstreamer        appsrc (live, time-stamped on push) !
//                                                        videoconvert ! videoscale ! ximagesink,
//                                                        the sink's live default
//   player/latency/YUY2_<src>_<window>/gstreamer_floor  the same with latency 0 on the source
//                                                        and a sink that renders each frame on
//                                                        arrival (it does not wait for the
//                                                        frame's time): the processing floor
// The source is this program's own: frame n carries its number in its top rows (see
// stamped_source.h) and is published at an absolute 30 fps clock, its publication time noted.
// A screen reader on its own X connection reads the stamp area of the window back with
// XShmGetImage, one look every kLookGapUs, and notes when each number first appears.
// Counters, over kSeconds after the first frame is on screen: p50_ms and p99_ms of the frames'
// publication-to-screen times, never_shown (frames published that never reached the screen),
// presented_per_s, and cpu_ms_per_frame (CPU time of the process, every thread but the
// reader's, per frame shown). The time per iteration is p50: scripts/bench's ratio column is
// then ours over theirs. Needs an X display with MIT-SHM (scripts/bench starts a private Xvfb
// when DISPLAY is unset).
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "gst_runtime.h"
#include "stamped_source.h"

// Xlib last: its macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

constexpr double kFps = 30.0;
constexpr double kSeconds = 10.0;
constexpr int kLookGapUs = 200;           // between two looks of the screen reader
constexpr int64_t kSettleNS = 300000000;  // frames published this close to the end are not judged

struct LatencyCase {
  int srcW, srcH, winW, winH;
};

// Reads the stamp row of a window on its own display connection, as fast as the gap allows,
// and notes when each frame number first appears on the screen.
class ScreenReader {
 public:
  ScreenReader(unsigned long win, const LatencyCase& c) : m_case(c), m_win(win) {}
  ~ScreenReader() { Stop(); }

  bool Start() {
    m_dpy = XOpenDisplay(nullptr);
    if (!m_dpy || !XShmQueryExtension(m_dpy)) return false;
    const int screen = DefaultScreen(m_dpy);
    m_image = XShmCreateImage(m_dpy, DefaultVisual(m_dpy, screen), DefaultDepth(m_dpy, screen),
                              ZPixmap, nullptr, &m_shm, m_case.winW, 1);
    if (!m_image || m_image->bits_per_pixel != 32) return false;
    m_shm.shmid = shmget(IPC_PRIVATE, (size_t)m_image->bytes_per_line, IPC_CREAT | 0600);
    if (m_shm.shmid < 0) return false;
    m_shm.shmaddr = m_image->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
    m_shm.readOnly = False;
    if (!XShmAttach(m_dpy, &m_shm)) return false;
    XSync(m_dpy, False);
    shmctl(m_shm.shmid, IPC_RMID, nullptr);
    m_attached = true;
    m_thread = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_attached) XShmDetach(m_dpy, &m_shm), shmdt(m_shm.shmaddr);
    m_attached = false;
    if (m_image) m_image->data = nullptr, XDestroyImage(m_image), m_image = nullptr;
    if (m_dpy) XCloseDisplay(m_dpy), m_dpy = nullptr;
  }
  // When frame n first appeared, 0 when not (yet).
  int64_t SeenAt(uint32_t n) {
    std::lock_guard<std::mutex> g(m_lock);
    return n < m_seen.size() ? m_seen[n] : 0;
  }
  bool AnySeen() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_any;
  }
  int64_t CpuNS() {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(m_thread.native_handle(), &id) != 0) return 0;
    clock_gettime(id, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
  }

 private:
  void Run() {
    const int y = (kStampH / 2) * m_case.winH / m_case.srcH;
    while (!m_stop) {
      if (XShmGetImage(m_dpy, m_win, m_image, 0, y, AllPlanes)) Note(Decode(), BenchMonoNS());
      usleep(kLookGapUs);
    }
  }
  uint32_t Decode() const {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(m_image->data);
    uint32_t n = 0;
    for (int j = 0; j < kStampBits; ++j) {
      const int x = (j * kStampBlockW + kStampBlockW / 2) * m_case.winW / m_case.srcW;
      if (row[(size_t)x * 4 + 1] > 128) n |= 1u << j;
    }
    return n;
  }
  void Note(uint32_t n, int64_t t) {
    if (n == 0 || n > (1u << 24)) return;  // a black window, or not a stamp
    std::lock_guard<std::mutex> g(m_lock);
    if (n >= m_seen.size()) m_seen.resize((size_t)n + 1024, 0);
    if (!m_seen[n]) m_seen[n] = t;
    m_any = true;
  }

  const LatencyCase m_case;
  const unsigned long m_win;
  Display* m_dpy = nullptr;
  XImage* m_image = nullptr;
  XShmSegmentInfo m_shm{};
  bool m_attached = false;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::mutex m_lock;  // guards m_seen, m_any
  std::vector<int64_t> m_seen;
  bool m_any = false;
};

// Where frames come from, for the measurement: the number of the last frame published and
// when frame n was published.
struct Publisher {
  std::function<int64_t()> lastNumber;
  std::function<int64_t(uint32_t)> publishedAt;
};

// Waits for the first frame on screen, then measures kSeconds and sets the counters.
void Measure(benchmark::State& state, ScreenReader* reader, const Publisher& pub) {
  for (int i = 0; i < 10000 && !reader->AnySeen(); ++i) usleep(1000);
  if (!reader->AnySeen()) return state.SkipWithError("no frame reached the screen");
  const int64_t first = pub.lastNumber() + 1;
  const int64_t t0 = BenchMonoNS(), cpu0 = BenchProcessCpuNS(), rcpu0 = reader->CpuNS();
  usleep((useconds_t)(kSeconds * 1e6));
  const int64_t t1 = BenchMonoNS(), cpu1 = BenchProcessCpuNS(), rcpu1 = reader->CpuNS();
  usleep((useconds_t)(kSettleNS / 1000));  // the frames published last may still come
  std::vector<double> latencies;
  int64_t neverShown = 0;
  for (int64_t n = first;; ++n) {
    const int64_t published = pub.publishedAt((uint32_t)n);
    if (!published || published > t1) break;
    const int64_t seen = reader->SeenAt((uint32_t)n);
    if (seen && seen >= published)
      latencies.push_back((seen - published) / 1e6);
    else
      ++neverShown;
  }
  if (latencies.empty()) return state.SkipWithError("no frame was measured");
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies[(size_t)(q * (latencies.size() - 1))]; };
  state.SetIterationTime(at(0.5) / 1e3);
  state.counters["p50_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["never_shown"] = (double)neverShown;
  state.counters["presented_per_s"] = latencies.size() / ((t1 - t0) / 1e9);
  state.counters["cpu_ms_per_frame"] = ((cpu1 - cpu0) - (rcpu1 - rcpu0)) / 1e6 / latencies.size();
}

void RunLumivex(benchmark::State& state, const LatencyCase& c, const std::string& module,
                bool bGdi) {
  if (!getenv("DISPLAY")) return state.SkipWithError("needs an X display (DISPLAY)");
  const LoadedModule lib = LoadModuleBuild(module, bGdi);
  ILumivex* player = CreatePlayer(lib);
  if (!player) return state.SkipWithError(("cannot load " + module).c_str());
  BenchWindow window(c.winW, c.winH);
  if (!window.dpy) return player->Release(), state.SkipWithError("cannot open the display");
  uint32_t number = 0;
  player->AddView(reinterpret_cast<HWND>(window.win), &number);
  StampedYuy2Source source(c.srcW, c.srcH, kFps);
  player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&source));
  for (auto _ : state) {
    ScreenReader reader(window.win, c);
    if (!reader.Start()) {
      state.SkipWithError("cannot read the screen (MIT-SHM)");
      break;
    }
    player->Start();
    Measure(state, &reader,
            {[&] { return source.Produced(); }, [&](uint32_t n) { return source.PublishedAt(n); }});
    player->Stop();
  }
  player->RemoveAllViews();
  player->Release();
}

// The frames GStreamer is given: kStampPatterns pictures, each wrapped into a buffer that
// GStreamer gives back through the buffer's notify; a picture in use is never written.
class GstPusher {
 public:
  GstPusher(const GstRuntime* gst, void* appsrc, const LatencyCase& c)
      : m_gst(gst), m_appsrc(appsrc), m_case(c), m_frames(kStampPatterns) {
    for (int k = 0; k < kStampPatterns; ++k) {
      m_frames[k].pixels.assign((size_t)c.srcW * c.srcH * 2, 0);
      RenderYuy2(m_frames[k].pixels.data(), c.srcW, c.srcH, k);
    }
  }
  ~GstPusher() { Stop(); }
  void Start() {
    m_thread = std::thread([this] { Run(); });
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  int64_t LastNumber() { return m_last.load(); }
  int64_t PublishedAt(uint32_t n) {
    std::lock_guard<std::mutex> g(m_lock);
    return n < m_times.size() ? m_times[n] : 0;
  }
  // Waits (bounded) until GStreamer has given every buffer back.
  void WaitReturned() {
    for (int i = 0; i < 5000; ++i) {
      bool busy = false;
      for (Frame& f : m_frames) busy |= f.inUse.load();
      if (!busy) return;
      usleep(1000);
    }
  }

 private:
  struct Frame {
    std::vector<uint8_t> pixels;
    std::atomic<bool> inUse{false};
  };
  static void Returned(void* p) { static_cast<Frame*>(p)->inUse = false; }

  void Run() {
    const int64_t period = (int64_t)(1e9 / kFps);
    int64_t next = BenchMonoNS();
    for (int64_t n = 1; !m_stop; ++n) {
      next += period;
      timespec ts = {(time_t)(next / 1000000000LL), (long)(next % 1000000000LL)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
      }
      Frame* f = nullptr;
      for (int i = 0; i < kStampPatterns && !f; ++i) {
        Frame& cand = m_frames[(n + i) % kStampPatterns];
        if (!cand.inUse) f = &cand;
      }
      if (!f) continue;  // every picture still in GStreamer's hands: frame n is not published
      StampYuy2(f->pixels.data(), m_case.srcW, (uint32_t)n);
      f->inUse = true;
      void* buffer = m_gst->bufferNewWrappedFull(0, f->pixels.data(), f->pixels.size(), 0,
                                                 f->pixels.size(), f, &Returned);
      {
        std::lock_guard<std::mutex> g(m_lock);
        if ((size_t)n >= m_times.size()) m_times.resize((size_t)n + 1024, 0);
        m_times[(size_t)n] = BenchMonoNS();
      }
      m_last = n;
      m_gst->appSrcPushBuffer(m_appsrc, buffer);
    }
    m_gst->appSrcEndOfStream(m_appsrc);
  }

  const GstRuntime* m_gst;
  void* m_appsrc;
  const LatencyCase m_case;
  std::vector<Frame> m_frames;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<int64_t> m_last{0};
  std::mutex m_lock;  // guards m_times
  std::vector<int64_t> m_times;
};

std::string GstPipeline(const LatencyCase& c, bool bFloor) {
  char text[512];
  snprintf(text, sizeof text,
           "appsrc name=src is-live=true do-timestamp=true format=time%s "
           "caps=\"video/x-raw,format=YUY2,width=%d,height=%d,framerate=%d/1\" ! videoconvert ! "
           "videoscale ! video/x-raw,width=%d,height=%d ! ximagesink name=sink%s",
           bFloor ? " min-latency=0" : "", c.srcW, c.srcH, (int)kFps, c.winW, c.winH,
           bFloor ? " sync=false" : "");
  return text;
}

void RunGStreamer(benchmark::State& state, const LatencyCase& c, bool bFloor) {
  if (!getenv("DISPLAY")) return state.SkipWithError("needs an X display (DISPLAY)");
  const GstRuntime* gst = GstRuntime::Get();
  if (!gst) return state.SkipWithError("cannot load the GStreamer runtime");
  BenchWindow window(c.winW, c.winH);
  if (!window.dpy) return state.SkipWithError("cannot open the display");
  void* pipeline = gst->parseLaunch(GstPipeline(c, bFloor).c_str(), nullptr);
  if (!pipeline) return state.SkipWithError("cannot build the GStreamer pipeline");
  void* appsrc = gst->binGetByName(pipeline, "src");
  void* sink = gst->binGetByName(pipeline, "sink");
  gst->overlaySetWindowHandle(sink, window.win);
  for (auto _ : state) {
    ScreenReader reader(window.win, c);
    GstPusher pusher(gst, appsrc, c);
    if (!reader.Start() ||
        gst->elementSetState(pipeline, GstRuntime::kStatePlaying) ==
            GstRuntime::kStateChangeFailure) {
      state.SkipWithError("cannot start the screen reader or the pipeline");
      break;
    }
    pusher.Start();
    Measure(state, &reader,
            {[&] { return pusher.LastNumber(); }, [&](uint32_t n) { return pusher.PublishedAt(n); }});
    pusher.Stop();
    gst->elementSetState(pipeline, GstRuntime::kStateNull);
    pusher.WaitReturned();
  }
  gst->objectUnref(sink);
  gst->objectUnref(appsrc);
  gst->objectUnref(pipeline);
}

void Register(const std::string& name, std::function<void(benchmark::State&)> fn) {
  benchmark::RegisterBenchmark(name.c_str(), fn)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

const int kRegistered = [] {
  for (const LatencyCase& c : {LatencyCase{1280, 720, 640, 360}, LatencyCase{1920, 1080, 1280, 720}}) {
    const std::string base = "player/latency/YUY2_" + std::to_string(c.srcW) + "x" +
                             std::to_string(c.srcH) + "_" + std::to_string(c.winW) + "x" +
                             std::to_string(c.winH) + "/";
    const std::string built = BuiltModulePath(), baseline = BaselineModulePath();
    // The GDI cases first: a renderer library once loaded in the process would be found
    // again by the module copies that lack it.
    Register(base + "lumivex_gdi", [=](benchmark::State& s) { RunLumivex(s, c, built, true); });
    if (!baseline.empty())
      Register(base + "lumivex_gdi_baseline",
               [=](benchmark::State& s) { RunLumivex(s, c, baseline, true); });
    Register(base + "lumivex", [=](benchmark::State& s) { RunLumivex(s, c, built, false); });
    if (!baseline.empty())
      Register(base + "lumivex_baseline",
               [=](benchmark::State& s) { RunLumivex(s, c, baseline, false); });
    Register(base + "gstreamer", [=](benchmark::State& s) { RunGStreamer(s, c, false); });
    Register(base + "gstreamer_floor", [=](benchmark::State& s) { RunGStreamer(s, c, true); });
  }
  return 0;
}();

}  // namespace
