// The player showing a live source at 30 frames per second in an X11 window for 10 s, against
// GStreamer doing the same job, for three cases: a 1920x1080 YUY2 camera into a 1280x720 and
// into a 640x360 window (player/YUY2_1920x1080_30fps_1280x720, ..._640x360) and a 1280x720
// MJPEG camera, 4:2:2, about 125 KiB a frame, into a 1280x720 window
// (player/MJPG_1280x720_30fps_1280x720):
//   <case>/lumivex      the module as built: the view it picks (the GPU view where the renderer
//                       library is beside the program and works);
//   <case>/lumivex_gdi  the module loaded from a folder without the renderer library: the GDI
//                       view;
//   <case>/lumivex_baseline, <case>/lumivex_gdi_baseline
//                       the same for the module build that LUMIVEX_BENCH_BASELINE names, if set;
//   <case>/gstreamer    gst-launch-1.0 on the same frames at 30 fps: for YUY2 filesrc of the raw
//                       frames, rawvideoparse, videoconvert, videoscale, ximagesink; for MJPEG
//                       multifilesrc of the coded frames, jpegdec (libjpeg-turbo), videoconvert,
//                       videoscale, ximagesink.
// Counters: presented_per_s (frames presented per second of the run), never_shown (frames the
// source made that were never presented) and cpu_ms_per_frame (CPU time of the whole process,
// every thread, per presented frame), and for MJPEG coded_kib (the mean coded frame). The time
// per iteration is the wall time per presented frame. The module is loaded with dlopen and
// driven through its factory, as a host does; the source is this program's own, with a
// producer thread paced by an absolute clock. Each frame carries its number in 32 blocks of its
// top rows, read back in the show callback, so that frames never shown are counted exactly.
// Needs an X display (scripts/bench starts a private Xvfb when DISPLAY is unset).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <lumivex/lumivex.h>

#include "stamped_source.h"

namespace {

constexpr double kFps = 30.0;
constexpr double kSeconds = 10.0;
// The MJPEG source's coded frames: 15 s of numbers, more than a run presents.
constexpr int kMjpegCodedFrames = 450;

struct SourceCase {
  uint32_t fourcc;  // FOURCC_YUY2 or FOURCC_MJPG
  int srcW, srcH;
  int winW, winH;  // the window the picture is shown in
};
constexpr SourceCase kCases[] = {
    {FOURCC_YUY2, 1920, 1080, 1280, 720},
    {FOURCC_YUY2, 1920, 1080, 640, 360},
    {FOURCC_MJPG, 1280, 720, 1280, 720},
};

std::unique_ptr<StampedSource> MakeSource(const SourceCase& c) {
  if (c.fourcc == FOURCC_MJPG)
    return std::make_unique<StampedMjpegSource>(c.srcW, c.srcH, kFps, kMjpegCodedFrames);
  return std::make_unique<StampedYuy2Source>(c.srcW, c.srcH, kFps);
}

// Frame numbers seen by the show callback (on the player's worker thread).
struct Presented {
  explicit Presented(const SourceCase& c) : srcW(c.srcW), srcH(c.srcH) {}
  const int srcW, srcH;
  std::mutex lock;
  std::vector<bool> seen;
  int64_t presented = 0;
  uint32_t first = 0, last = 0;
  static void OnShow(void* u, int32_t w, int32_t h, const uint8_t* px) {
    auto* p = static_cast<Presented*>(u);
    if (w != p->srcW || h != p->srcH) return;
    const uint32_t n = ReadStampBgra(px, w);
    std::lock_guard<std::mutex> g(p->lock);
    if (n >= p->seen.size()) p->seen.resize(n + 1024);
    if (!p->first) p->first = n;
    p->last = n;
    p->seen[n] = true;
    ++p->presented;
  }
};

void RunLumivex(benchmark::State& state, const SourceCase& c, const std::string& module,
                bool bGdi) {
  if (!getenv("DISPLAY")) return state.SkipWithError("needs an X display (DISPLAY)");
  ILumivex* player = CreatePlayer(LoadModuleBuild(module, bGdi));
  if (!player) return state.SkipWithError(("cannot load " + module).c_str());
  BenchWindow window(c.winW, c.winH);
  if (!window.dpy) return player->Release(), state.SkipWithError("cannot open the display");
  Presented seen(c);
  ILumivexShowCallback* show = nullptr;
  player->QueryInterface(IID_ILumivexShowCallback, reinterpret_cast<void**>(&show));
  show->SetShowCallback(&Presented::OnShow, &seen);
  show->Release();
  uint32_t number = 0;
  player->AddView(reinterpret_cast<HWND>(window.win), &number);
  std::unique_ptr<StampedSource> source = MakeSource(c);
  player->SetCaptureStream(static_cast<ICaptureStreamEx*>(source.get()));
  if (c.fourcc == FOURCC_MJPG)
    state.counters["coded_kib"] =
        static_cast<StampedMjpegSource*>(source.get())->MeanCodedBytes() / 1024;

  for (auto _ : state) {
    player->Start();
    // The measurement starts with the first presented frame (the converter's start-up and the
    // view's first drawing resources stay out of it).
    bool started = false;
    for (int i = 0; i < 10000 && !started; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard<std::mutex> g(seen.lock);
      started = seen.presented > 0;
    }
    if (!started) {
      player->Stop();
      state.SkipWithError("no frame was presented");
      break;
    }
    int64_t presented0, t0 = BenchMonoNS(), cpu0 = BenchProcessCpuNS();
    {
      std::lock_guard<std::mutex> g(seen.lock);
      presented0 = seen.presented;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    int64_t presented1, t1 = BenchMonoNS(), cpu1 = BenchProcessCpuNS();
    uint32_t first, last;
    int64_t distinct = 0;
    {
      std::lock_guard<std::mutex> g(seen.lock);
      presented1 = seen.presented;
      first = seen.first;
      last = seen.last;
      for (uint32_t n = first; n <= last; ++n) distinct += seen.seen[n];
    }
    player->Stop();
    const double frames = (double)(presented1 - presented0);
    state.SetIterationTime((t1 - t0) / 1e9 / (frames > 0 ? frames : 1));
    state.counters["presented_per_s"] = frames / ((t1 - t0) / 1e9);
    state.counters["never_shown"] = (double)((int64_t)(last - first + 1) - distinct);
    state.counters["cpu_ms_per_frame"] = frames > 0 ? (cpu1 - cpu0) / 1e6 / frames : 0;
  }
  player->RemoveAllViews();
  player->Release();
}

// The raw frames GStreamer reads: kSeconds at kFps, the same pictures and numbers.
std::string RawFile(const SourceCase& c) {
  const std::string path = BenchProgramFolder() + "/player_bench_yuy2_" + std::to_string(c.srcW) +
                           "x" + std::to_string(c.srcH) + ".raw";
  const size_t frameBytes = (size_t)c.srcW * c.srcH * 2;
  const int frames = (int)(kSeconds * kFps);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && (size_t)st.st_size == frameBytes * frames) return path;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return "";
  std::vector<uint8_t> frame(frameBytes);
  for (int n = 1; n <= frames; ++n) {
    RenderYuy2(frame.data(), c.srcW, c.srcH, n % kStampPatterns);
    StampYuy2(frame.data(), c.srcW, (uint32_t)n);
    fwrite(frame.data(), 1, frameBytes, f);
  }
  fclose(f);
  return path;
}

// The coded frames GStreamer reads, one file each (frame_00001.jpg ...): kSeconds at kFps, the
// same pictures and numbers as the MJPEG source's. The multifilesrc location pattern, or empty.
std::string CodedFrameFiles(const SourceCase& c) {
  const std::string dir = BenchProgramFolder() + "/player_bench_mjpg_" + std::to_string(c.srcW) +
                          "x" + std::to_string(c.srcH);
  mkdir(dir.c_str(), 0755);
  const StampedMjpegSource source(c.srcW, c.srcH, kFps, kMjpegCodedFrames);
  for (int n = 1; n <= (int)(kSeconds * kFps); ++n) {
    char name[64];
    snprintf(name, sizeof name, "/frame_%05d.jpg", n);
    FILE* f = fopen((dir + name).c_str(), "wb");
    if (!f) return "";
    const std::vector<uint8_t>& coded = source.Coded(n);
    const bool ok = fwrite(coded.data(), 1, coded.size(), f) == coded.size();
    fclose(f);
    if (!ok) return "";
  }
  return dir + "/frame_%05d.jpg";
}

void RunGStreamer(benchmark::State& state, const SourceCase& c) {
  if (!getenv("DISPLAY")) return state.SkipWithError("needs an X display (DISPLAY)");
  const bool bMjpeg = c.fourcc == FOURCC_MJPG;
  const std::string input = bMjpeg ? CodedFrameFiles(c) : RawFile(c);
  if (input.empty()) return state.SkipWithError("cannot write the frames");
  const int frames = (int)(kSeconds * kFps);
  for (auto _ : state) {
    const std::string log = BenchProgramFolder() + "/player_bench_gst.log";
    char caps[128];
    snprintf(caps, sizeof caps, "video/x-raw,width=%d,height=%d", c.winW, c.winH);
    const std::string location = "location=" + input;
    const std::string width = "width=" + std::to_string(c.srcW);
    const std::string height = "height=" + std::to_string(c.srcH);
    const std::string rate = "framerate=" + std::to_string((int)kFps) + "/1";
    const std::string jpegCaps = "caps=image/jpeg," + rate;
    const std::string lastIndex = "stop-index=" + std::to_string(frames);
    // -m prints the bus messages: the sink's QoS messages count the frames it dropped.
    const char* rawArgv[] = {"gst-launch-1.0", "-m", "filesrc", location.c_str(), "!",
                             "rawvideoparse", "format=yuy2", width.c_str(), height.c_str(),
                             rate.c_str(), "!", "videoconvert", "!", "videoscale", "!", caps, "!",
                             "ximagesink", "sync=true", nullptr};
    const char* mjpegArgv[] = {"gst-launch-1.0", "-m", "multifilesrc", location.c_str(),
                               "start-index=1", lastIndex.c_str(), jpegCaps.c_str(), "!",
                               "jpegdec", "!", "videoconvert", "!", "videoscale", "!", caps, "!",
                               "ximagesink", "sync=true", nullptr};
    const char* const* argv = bMjpeg ? mjpegArgv : rawArgv;
    const int64_t t0 = BenchMonoNS();
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      execvp(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    const int64_t t1 = BenchMonoNS();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return state.SkipWithError("gst-launch-1.0 failed (see player_bench_gst.log)");
    // The last QoS message of the sink holds its count of dropped frames.
    int64_t dropped = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      size_t at = line.find("dropped=(guint64)");
      if (at != std::string::npos) dropped = atoll(line.c_str() + at + 17);
    }
    const double shown = (double)(frames - dropped);
    const double cpuNs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e9 +
                         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e3;
    state.SetIterationTime((t1 - t0) / 1e9 / (shown > 0 ? shown : 1));
    state.counters["presented_per_s"] = shown / ((t1 - t0) / 1e9);
    state.counters["never_shown"] = (double)dropped;
    state.counters["cpu_ms_per_frame"] = shown > 0 ? cpuNs / 1e6 / shown : 0;
  }
}

void Register(const std::string& name, const SourceCase& c, const std::string& module,
              bool bGdi) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [=](benchmark::State& s) { RunLumivex(s, c, module, bGdi); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// player/<code>_<source size>_30fps_<window size>/
std::string CaseName(const SourceCase& c) {
  return std::string("player/") + (c.fourcc == FOURCC_MJPG ? "MJPG_" : "YUY2_") +
         std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + "_30fps_" +
         std::to_string(c.winW) + "x" + std::to_string(c.winH) + "/";
}

const int kRegistered = [] {
  const std::string built = BuiltModulePath(), baseline = BaselineModulePath();
  for (const SourceCase& c : kCases) {
    const std::string base = CaseName(c);
    // The GDI cases first: a renderer library once loaded in the process would be found again
    // by the module copies that lack it.
    Register(base + "lumivex_gdi", c, built, true);
    if (!baseline.empty()) Register(base + "lumivex_gdi_baseline", c, baseline, true);
  }
  for (const SourceCase& c : kCases) {
    const std::string base = CaseName(c);
    Register(base + "lumivex", c, built, false);
    if (!baseline.empty()) Register(base + "lumivex_baseline", c, baseline, false);
    benchmark::RegisterBenchmark((base + "gstreamer").c_str(),
                                 [c](benchmark::State& s) { RunGStreamer(s, c); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}();

}  // namespace
