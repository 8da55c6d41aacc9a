#include "stamped_source.h"

#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

namespace {

int64_t ClockNS(clockid_t id) {
  timespec ts;
  clock_gettime(id, &ts);
  return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// A folder with copies of every library beside modulePath except the renderer's; the module
// path in it.
std::string CopyWithoutRenderer(const std::string& modulePath) {
  const std::string bin = modulePath.substr(0, modulePath.rfind('/'));
  const std::string name = modulePath.substr(modulePath.rfind('/') + 1);
  char tmpl[] = "/tmp/lumivex-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return "";
  const std::string dir = tmpl;
  DIR* d = opendir(bin.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string lib = e->d_name;
    if (lib.rfind("lib", 0) != 0 || lib.find(".so") == std::string::npos ||
        lib.rfind("libOstrafen", 0) == 0)
      continue;
    std::ifstream in(bin + "/" + lib, std::ios::binary);
    std::ofstream out(dir + "/" + lib, std::ios::binary);
    out << in.rdbuf();
  }
  if (d) closedir(d);
  return dir + "/" + name;
}

}  // namespace

int64_t BenchMonoNS() { return ClockNS(CLOCK_MONOTONIC); }
int64_t BenchProcessCpuNS() { return ClockNS(CLOCK_PROCESS_CPUTIME_ID); }
int64_t BenchThreadCpuNS() { return ClockNS(CLOCK_THREAD_CPUTIME_ID); }

std::string BenchProgramFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string s(path);
  return s.substr(0, s.rfind('/'));
}

void RenderYuy2(uint8_t* dst, int width, int height, int k) {
  static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16},
                                      {145, 54, 34},   {106, 202, 222}, {81, 90, 240},
                                      {41, 240, 110},  {16, 128, 128}};
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dst + (size_t)y * width * 2;
    for (int x = 0; x < width; x += 2) {
      uint8_t Y, U, V;
      if (y < height * 2 / 3) {
        const uint8_t* c = kBars[x * 8 / width];
        Y = c[0], U = c[1], V = c[2];
      } else {
        Y = (uint8_t)(16 + ((x + k * 97) % width) * 219 / width), U = V = 128;
      }
      row[2 * x] = Y, row[2 * x + 1] = U, row[2 * x + 2] = Y, row[2 * x + 3] = V;
    }
  }
}

void StampYuy2(uint8_t* dst, int width, uint32_t n) {
  for (int y = 0; y < kStampH; ++y) {
    uint8_t* row = dst + (size_t)y * width * 2;
    for (int j = 0; j < kStampBits; ++j) {
      const uint8_t Y = (n >> j) & 1 ? 235 : 16;
      for (int x = j * kStampBlockW; x < (j + 1) * kStampBlockW; x += 2)
        row[2 * x] = Y, row[2 * x + 1] = 128, row[2 * x + 2] = Y, row[2 * x + 3] = 128;
    }
  }
}

uint32_t ReadStampBgra(const uint8_t* bgra, int width) {
  uint32_t n = 0;
  const uint8_t* row = bgra + (size_t)(kStampH / 2) * width * 4;
  for (int j = 0; j < kStampBits; ++j)
    if (row[(size_t)(j * kStampBlockW + kStampBlockW / 2) * 4 + 1] > 128) n |= 1u << j;
  return n;
}

// ---- the source ---------------------------------------------------------------------------

StampedYuy2Source::StampedYuy2Source(int width, int height, double fps)
    : m_width(width), m_height(height), m_fps(fps), m_frames(kStampPatterns) {
  for (int k = 0; k < kStampPatterns; ++k) {
    m_frames[k].assign((size_t)width * height * 2, 0);
    RenderYuy2(m_frames[k].data(), width, height, k);
  }
}

StampedYuy2Source::~StampedYuy2Source() { StopProducer(); }

HRESULT StampedYuy2Source::QueryInterface(REFIID riid, void** ppv) {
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

HRESULT StampedYuy2Source::Start() {
  std::lock_guard<std::mutex> g(m_threadLock);
  if (!m_thread.joinable()) {
    m_stop = false;
    m_thread = std::thread([this] { Produce(); });
  }
  return S_OK;
}

HRESULT StampedYuy2Source::LockFrame(FrameRecord** pp) {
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
  r.nPlaneWidth = m_width;
  r.nPlaneHeight = m_height;
  r.nStride[0] = m_width * 2;
  r.nSequence = m_sequence;
  *pp = &r;
  return S_OK;
}

HRESULT StampedYuy2Source::UnlockFrame(FrameRecord*) {
  std::lock_guard<std::mutex> g(m_lock);
  m_held = -1;
  return S_OK;
}

HRESULT StampedYuy2Source::GetStreamInfo(StreamInfo* p) {
  InitStreamInfo(p);
  p->nFourCC = FOURCC_YUY2;
  p->nWidth = m_width;
  p->nHeight = m_height;
  p->dFrameRate = m_fps;
  p->nTopDownMark = STREAMINFO_TOPDOWN_MARK;
  return S_OK;
}

HRESULT StampedYuy2Source::Control(uint32_t code, void*) {
  if (code == CAPTURE_CMD_STOP) StopProducer();
  return S_OK;
}

void StampedYuy2Source::StopProducer() {
  std::lock_guard<std::mutex> g(m_threadLock);
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

int64_t StampedYuy2Source::PublishedAt(uint32_t n) {
  std::lock_guard<std::mutex> g(m_lock);
  return n < m_times.size() ? m_times[n] : 0;
}

void StampedYuy2Source::Produce() {
  const int64_t period = (int64_t)(1e9 / m_fps);
  int64_t next = BenchMonoNS();
  for (int64_t n = m_sequence + 1; !m_stop; ++n) {
    next += period;
    timespec ts = {(time_t)(next / 1000000000LL), (long)(next % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
    std::lock_guard<std::mutex> g(m_lock);
    int k = (int)(n % kStampPatterns);
    if (k == m_held) k = (k + 1) % kStampPatterns;  // never write the frame a consumer holds
    StampYuy2(m_frames[k].data(), m_width, (uint32_t)n);
    m_published = k;
    m_sequence = n;
    if ((size_t)n >= m_times.size()) m_times.resize((size_t)n + 1024, 0);
    m_times[(size_t)n] = BenchMonoNS();
    ++m_produced;
  }
}

// ---- modules and windows ----------------------------------------------------------------

std::string BuiltModulePath() { return BenchProgramFolder() + "/libLumivex.so"; }

std::string BaselineModulePath() {
  const char* p = getenv("LUMIVEX_BENCH_BASELINE");
  return p && *p ? p : "";
}

LoadedModule LoadModuleBuild(const std::string& modulePath, bool bWithoutRenderer) {
  LoadedModule m;
  // A renderer library already loaded in the process would be found by name all the same.
  if (bWithoutRenderer && dlopen("libOstrafen.so", RTLD_NOW | RTLD_NOLOAD)) return m;
  const std::string path = bWithoutRenderer ? CopyWithoutRenderer(modulePath) : modulePath;
  if (path.empty()) return m;
  m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle)
    m.getClassObject =
        reinterpret_cast<PFN_DllGetClassObject>(dlsym(m.handle, "DllGetClassObject"));
  return m;
}

ILumivex* CreatePlayer(const LoadedModule& module) {
  if (!module.getClassObject) return nullptr;
  IClassFactory* factory = nullptr;
  if (module.getClassObject(CLSID_Lumivex, IID_IClassFactory,
                            reinterpret_cast<void**>(&factory)) != S_OK || !factory)
    return nullptr;
  ILumivex* player = nullptr;
  factory->CreateInstance(nullptr, IID_ILumivex, reinterpret_cast<void**>(&player));
  factory->Release();
  return player;
}

BenchWindow::BenchWindow(int width, int height)
    : window(display, width, height, 0, 0, 0, 0, /*keepContents=*/false),
      dpy(window.ok() ? display.get() : nullptr),
      win(window.id()) {}
