// The player showing a live 1920x1080 YUY2 source at 30 frames per second in a 1280x720 X11
// window for 10 s, against GStreamer doing the same job:
//   player/YUY2_1920x1080_30fps_1280x720/lumivex      the module loaded from a folder without
//                                                      the renderer library: the GDI view;
//   player/YUY2_1920x1080_30fps_1280x720/lumivex_gpu  the module as built: the GPU view where
//                                                      the renderer library works (only when
//                                                      the library is beside the program);
//   player/YUY2_1920x1080_30fps_1280x720/gstreamer    gst-launch-1.0: filesrc of the same raw
//                                                      frames, rawvideoparse, videoconvert,
//                                                      videoscale, ximagesink at 30 fps.
// Counters: presented_per_s (frames presented per second of the run), never_shown (frames the
// source made that were never presented) and cpu_ms_per_frame (CPU time of the whole process,
// every thread, per presented frame). The time per iteration is the wall time per presented
// frame. The module is loaded with dlopen and driven through its factory, as a host does; the
// source is this program's own, with a producer thread paced by an absolute clock. Each frame
// carries its number in 32 blocks of its top rows, read back in the show callback, so that
// frames never shown are counted exactly. Needs an X display (scripts/bench starts a private
// Xvfb when DISPLAY is unset).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <lumivex/lumivex.h>

// Xlib last: its macros would clash with the headers above.
#include <X11/Xlib.h>

namespace {

constexpr int kSrcW = 1920, kSrcH = 1080;
constexpr int kWinW = 1280, kWinH = 720;
constexpr double kFps = 30.0;
constexpr double kSeconds = 10.0;
constexpr int kPatterns = 8;   // distinct pictures the source cycles through
constexpr int kBits = 32;      // frame number bits in the top rows
constexpr int kBitW = 32, kBitH = 16;

int64_t MonoNS() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}
int64_t ProcessCpuNS() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::string ProgramFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string s(path);
  return s.substr(0, s.rfind('/'));
}

// One YUY2 picture: colour bars and a moving grey ramp, different for each k.
void RenderYuy2(uint8_t* dst, int k) {
  static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16},
                                      {145, 54, 34},   {106, 202, 222}, {81, 90, 240},
                                      {41, 240, 110},  {16, 128, 128}};
  for (int y = 0; y < kSrcH; ++y) {
    uint8_t* row = dst + (size_t)y * kSrcW * 2;
    for (int x = 0; x < kSrcW; x += 2) {
      uint8_t Y, U, V;
      if (y < kSrcH * 2 / 3) {
        const uint8_t* c = kBars[x * 8 / kSrcW];
        Y = c[0], U = c[1], V = c[2];
      } else {
        Y = (uint8_t)(16 + ((x + k * 97) % kSrcW) * 219 / kSrcW), U = V = 128;
      }
      row[2 * x] = Y, row[2 * x + 1] = U, row[2 * x + 2] = Y, row[2 * x + 3] = V;
    }
  }
}

// Writes n into the top rows: bit j is block j, white for 1, black for 0.
void StampNumber(uint8_t* dst, uint32_t n) {
  for (int y = 0; y < kBitH; ++y) {
    uint8_t* row = dst + (size_t)y * kSrcW * 2;
    for (int j = 0; j < kBits; ++j) {
      const uint8_t Y = (n >> j) & 1 ? 235 : 16;
      for (int x = j * kBitW; x < (j + 1) * kBitW; x += 2)
        row[2 * x] = Y, row[2 * x + 1] = 128, row[2 * x + 2] = Y, row[2 * x + 3] = 128;
    }
  }
}

// Reads the number back from a BGRA picture (top row first).
uint32_t ReadNumber(const uint8_t* bgra, int width) {
  uint32_t n = 0;
  const uint8_t* row = bgra + (size_t)(kBitH / 2) * width * 4;
  for (int j = 0; j < kBits; ++j)
    if (row[(size_t)(j * kBitW + kBitW / 2) * 4 + 1] > 128) n |= 1u << j;
  return n;
}

// The live source: a producer thread publishes frame n (1, 2, 3 ...) every 1/30 s, one of
// kPatterns pictures with n stamped in; a frame a consumer holds is never written.
class BenchSource : public ICaptureStreamEx, public ICaptureStreamControl {
 public:
  BenchSource() : m_frames(kPatterns) {
    for (int k = 0; k < kPatterns; ++k) {
      m_frames[k].assign((size_t)kSrcW * kSrcH * 2, 0);
      RenderYuy2(m_frames[k].data(), k);
    }
  }
  ~BenchSource() { StopProducer(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ICaptureStreamEx))
      *ppv = static_cast<ICaptureStreamEx*>(this);
    else if (IsEqualGUID(riid, IID_ICaptureStreamControl))
      *ppv = static_cast<ICaptureStreamControl*>(this);
    else
      return *ppv = nullptr, E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++m_ref; }
  ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--m_ref; }  // the bench owns it
  HRESULT STDMETHODCALLTYPE Init() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Start() override {
    std::lock_guard<std::mutex> g(m_threadLock);
    if (!m_thread.joinable()) {
      m_stop = false;
      m_thread = std::thread([this] { Produce(); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** pp) override {
    std::lock_guard<std::mutex> g(m_lock);
    *pp = nullptr;
    if (m_published < 0) return E_FAIL;
    m_held = m_published;
    FrameRecord& r = m_record;
    memset(&r, 0, sizeof r);
    r.nFrameType = 2;
    r.nDataKind = FRAME_DATAKIND_PICTURE;
    r.nLayout = FRAME_LAYOUT_PLANAR;
    r.pPlane[0] = m_frames[m_held].data();
    r.nPlaneWidth = kSrcW;
    r.nPlaneHeight = kSrcH;
    r.nStride[0] = kSrcW * 2;
    r.nSequence = m_sequence;
    *pp = &r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord*) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_held = -1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo* p) override {
    InitStreamInfo(p);
    p->nFourCC = FOURCC_YUY2;
    p->nWidth = kSrcW;
    p->nHeight = kSrcH;
    p->dFrameRate = kFps;
    p->nTopDownMark = STREAMINFO_TOPDOWN_MARK;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Control(uint32_t code, void*) override {
    if (code == CAPTURE_CMD_STOP) StopProducer();
    return S_OK;
  }
  void StopProducer() {
    std::lock_guard<std::mutex> g(m_threadLock);
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  int64_t Produced() const { return m_produced.load(); }
  long RefCount() const { return m_ref.load(); }

 private:
  void Produce() {
    const int64_t period = (int64_t)(1e9 / kFps);
    int64_t next = MonoNS();
    for (int64_t n = 1; !m_stop; ++n) {
      next += period;
      timespec ts = {(time_t)(next / 1000000000LL), (long)(next % 1000000000LL)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
      }
      std::lock_guard<std::mutex> g(m_lock);
      int k = (int)(n % kPatterns);
      if (k == m_held) k = (k + 1) % kPatterns;  // never write the frame a consumer holds
      StampNumber(m_frames[k].data(), (uint32_t)n);
      m_published = k;
      m_sequence = n;
      ++m_produced;
    }
  }

  std::atomic<long> m_ref{1};
  std::mutex m_lock;  // guards the frames, m_published, m_held, m_sequence, m_record
  std::vector<std::vector<uint8_t>> m_frames;
  int m_published = -1, m_held = -1;
  int64_t m_sequence = 0;
  FrameRecord m_record{};
  std::mutex m_threadLock;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<int64_t> m_produced{0};
};

// Frame numbers seen by the show callback (on the player's worker thread).
struct Presented {
  std::mutex lock;
  std::vector<bool> seen;
  int64_t presented = 0;
  uint32_t first = 0, last = 0;
  static void OnShow(void* u, int32_t w, int32_t h, const uint8_t* px) {
    auto* p = static_cast<Presented*>(u);
    if (w != kSrcW || h != kSrcH) return;
    const uint32_t n = ReadNumber(px, w);
    std::lock_guard<std::mutex> g(p->lock);
    if (n >= p->seen.size()) p->seen.resize(n + 1024);
    if (!p->first) p->first = n;
    p->last = n;
    p->seen[n] = true;
    ++p->presented;
  }
};

// A folder with copies of every library beside the program except the renderer's.
std::string CopyWithoutRenderer() {
  const std::string bin = ProgramFolder();
  char tmpl[] = "/tmp/lumivex-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  DIR* d = opendir(bin.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name.rfind("lib", 0) != 0 || name.find(".so") == std::string::npos ||
        name.rfind("libOstrafen", 0) == 0)
      continue;
    std::ifstream in(bin + "/" + name, std::ios::binary);
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << in.rdbuf();
  }
  if (d) closedir(d);
  return dir;
}

void RunLumivex(benchmark::State& state, bool gpu) {
  if (!getenv("DISPLAY")) return state.SkipWithError("needs an X display (DISPLAY)");
  // The GPU case draws on whatever renderer there is, a software rasterizer included.
  if (gpu) setenv("LUMIVEX_ALLOW_SOFTWARE_RENDERER", "1", 1);
  const std::string path =
      (gpu ? ProgramFolder() : CopyWithoutRenderer()) + "/libLumivex.so";
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto getClassObject =
      lib ? reinterpret_cast<PFN_DllGetClassObject>(dlsym(lib, "DllGetClassObject")) : nullptr;
  if (!getClassObject) return state.SkipWithError("cannot load libLumivex.so");
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return state.SkipWithError("cannot open the display");
  const int screen = DefaultScreen(dpy);
  ::Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, kWinW, kWinH, 0, 0,
                                     BlackPixel(dpy, screen));
  XSelectInput(dpy, win, StructureNotifyMask);
  XMapWindow(dpy, win);
  for (XEvent ev;;) {
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) break;
  }

  IClassFactory* factory = nullptr;
  getClassObject(CLSID_Lumivex, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  ILumivex* player = nullptr;
  factory->CreateInstance(nullptr, IID_ILumivex, reinterpret_cast<void**>(&player));
  factory->Release();
  Presented seen;
  ILumivexShowCallback* show = nullptr;
  player->QueryInterface(IID_ILumivexShowCallback, reinterpret_cast<void**>(&show));
  show->SetShowCallback(&Presented::OnShow, &seen);
  show->Release();
  uint32_t number = 0;
  player->AddView(reinterpret_cast<HWND>(win), &number);
  BenchSource source;
  player->SetCaptureStream(static_cast<ICaptureStreamEx*>(&source));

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
    int64_t presented0, t0 = MonoNS(), cpu0 = ProcessCpuNS();
    {
      std::lock_guard<std::mutex> g(seen.lock);
      presented0 = seen.presented;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    int64_t presented1, t1 = MonoNS(), cpu1 = ProcessCpuNS();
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
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
}

// The raw frames GStreamer reads: kSeconds at kFps, the same pictures and numbers.
std::string RawFile() {
  const std::string path = ProgramFolder() + "/player_bench_yuy2_1920x1080.raw";
  const size_t frameBytes = (size_t)kSrcW * kSrcH * 2;
  const int frames = (int)(kSeconds * kFps);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && (size_t)st.st_size == frameBytes * frames) return path;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return "";
  std::vector<uint8_t> frame(frameBytes);
  for (int n = 1; n <= frames; ++n) {
    RenderYuy2(frame.data(), n % kPatterns);
    StampNumber(frame.data(), (uint32_t)n);
    fwrite(frame.data(), 1, frameBytes, f);
  }
  fclose(f);
  return path;
}

void RunGStreamer(benchmark::State& state) {
  if (!getenv("DISPLAY")) return state.SkipWithError("needs an X display (DISPLAY)");
  const std::string raw = RawFile();
  if (raw.empty()) return state.SkipWithError("cannot write the raw frames");
  const int frames = (int)(kSeconds * kFps);
  for (auto _ : state) {
    const std::string log = ProgramFolder() + "/player_bench_gst.log";
    char caps[128];
    snprintf(caps, sizeof caps, "video/x-raw,width=%d,height=%d", kWinW, kWinH);
    const std::string location = "location=" + raw;
    const std::string width = "width=" + std::to_string(kSrcW);
    const std::string height = "height=" + std::to_string(kSrcH);
    const std::string rate = "framerate=" + std::to_string((int)kFps) + "/1";
    // -m prints the bus messages: the sink's QoS messages count the frames it dropped.
    const char* argv[] = {"gst-launch-1.0", "-m", "filesrc", location.c_str(), "!",
                          "rawvideoparse", "format=yuy2", width.c_str(), height.c_str(),
                          rate.c_str(), "!", "videoconvert", "!", "videoscale", "!", caps, "!",
                          "ximagesink", "sync=true", nullptr};
    const int64_t t0 = MonoNS();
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
    const int64_t t1 = MonoNS();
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

bool RendererBeside() {
  struct stat st;
  return stat((ProgramFolder() + "/libOstrafen.so").c_str(), &st) == 0;
}

const int kRegistered = [] {
  const char* base = "player/YUY2_1920x1080_30fps_1280x720/";
  benchmark::RegisterBenchmark((std::string(base) + "lumivex").c_str(),
                               [](benchmark::State& s) { RunLumivex(s, false); })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  if (RendererBeside())
    benchmark::RegisterBenchmark((std::string(base) + "lumivex_gpu").c_str(),
                                 [](benchmark::State& s) { RunLumivex(s, true); })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((std::string(base) + "gstreamer").c_str(), RunGStreamer)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
