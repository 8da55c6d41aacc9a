/*
 * Draws numbered test pictures, serves them as a live capture stream and loads the player module
 * that shows them. A source prepares its pictures in its constructor; Start then runs Produce on a
 * thread, which calls the subclass's Publish at each deadline, while LockFrame calls Describe to
 * point a record at the newest slot. Producer and consumer meet only under m_lock, where m_held
 * keeps a locked slot from being rewritten. ReadStampBgra recovers the number from shown pixels,
 * and PublishedAt gives that number's publication time, so the two together yield a latency.
 * Separate helpers load a module and make a player from its class factory.
 */
#include "stamped_source.h"

#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "fakes/mjpeg_test_encoder.h"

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
    // rfind with position 0 is a prefix test. Looking for ".so" anywhere in the name also keeps
    // versioned files such as libx.so.1.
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
  // readlink adds no terminator, so one byte of the buffer is kept back for the zero written
  // below.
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
        // The index stays within 0 to 7 because x is below width: at width 1280 each bar is 160
        // pixels, and x = 1279 gives 7.
        const uint8_t* c = kBars[x * 8 / width];
        Y = c[0], U = c[1], V = c[2];
      } else {
        // The ramp runs from 16 to 234 and shifts by 97 pixels per k, wrapping at the right edge.
        // At width 1280, k = 1 and x = 0 it gives 16 + 97 * 219 / 1280 = 32. Only this lower third
        // differs between patterns.
        Y = (uint8_t)(16 + ((x + k * 97) % width) * 219 / width), U = V = 128;
      }
      // Four bytes hold two pixels that share one U and one V, hence the step of two in x and the
      // need for an even width.
      row[2 * x] = Y, row[2 * x + 1] = U, row[2 * x + 2] = Y, row[2 * x + 3] = V;
    }
  }
}

// Overwrites the top rows only, so a new number needs no redrawing. The picture must be at least
// kStampBits * kStampBlockW = 1024 pixels wide and kStampH rows high. For n = 5, blocks 0 and 2
// are white, at pixels 0-31 and 64-95.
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
  // Samples the middle row and the middle of each block, far from edges that scaling or coding may
  // blur. Block 0 is read at row 8, pixel 16, from its green byte; the threshold of 128 lies about
  // midway between 16 and 235.
  const uint8_t* row = bgra + (size_t)(kStampH / 2) * width * 4;
  for (int j = 0; j < kStampBits; ++j)
    if (row[(size_t)(j * kStampBlockW + kStampBlockW / 2) * 4 + 1] > 128) n |= 1u << j;
  return n;
}

void RenderBgra(uint8_t* dst, int width, int height, int k) {
  // The bars of RenderYuy2 in BGRA, and the same grey ramp.
  static const uint8_t kBars[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16},
                                      {16, 235, 16},   {235, 16, 235}, {16, 16, 235},
                                      {235, 16, 16},   {16, 16, 16}};
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dst + (size_t)y * width * 4;
    for (int x = 0; x < width; ++x) {
      uint8_t* p = row + (size_t)x * 4;
      if (y < height * 2 / 3) {
        const uint8_t* c = kBars[x * 8 / width];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
      } else {
        p[0] = p[1] = p[2] = (uint8_t)(16 + ((x + k * 97) % width) * 219 / width);
      }
      p[3] = 255;
    }
  }
}

void StampBgra(uint8_t* dst, int width, uint32_t n) {
  for (int y = 0; y < kStampH; ++y) {
    uint8_t* row = dst + (size_t)y * width * 4;
    for (int j = 0; j < kStampBits; ++j) {
      const uint8_t v = (n >> j) & 1 ? 235 : 16;
      for (int x = j * kStampBlockW; x < (j + 1) * kStampBlockW; ++x)
        row[(size_t)x * 4] = row[(size_t)x * 4 + 1] = row[(size_t)x * 4 + 2] = v;
    }
  }
}

// ---- the sources ----------------------------------------------------------------------------

StampedSource::StampedSource(uint32_t fourcc, int width, int height, double fps)
    : m_width(width), m_height(height), m_fourcc(fourcc), m_fps(fps) {}

// The subclass destructors have already joined the thread, since Produce calls their virtual
// methods; this repeated call then finds nothing to join.
StampedSource::~StampedSource() { StopProducer(); }

HRESULT StampedSource::QueryInterface(REFIID riid, void** ppv) {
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

HRESULT StampedSource::Start() {
  std::lock_guard<std::mutex> g(m_threadLock);
  // A second Start while the thread runs changes nothing. After a stop, a new thread carries on
  // from m_sequence + 1, so numbers are not reused.
  if (!m_thread.joinable()) {
    m_stop = false;
    m_thread = std::thread([this] { Produce(); });
  }
  return S_OK;
}

HRESULT StampedSource::LockFrame(FrameRecord** pp) {
  std::lock_guard<std::mutex> g(m_lock);
  *pp = nullptr;
  // Fails until the first frame has been published.
  if (m_published < 0) return E_FAIL;
  // Marks the slot before the lock is dropped, so the next Publish is told to avoid it. There is
  // one m_held and one m_record, so one frame can be held at a time and the next LockFrame
  // rewrites the record.
  m_held = m_published;
  FrameRecord& r = m_record;
  memset(&r, 0, sizeof r);
  r.nFrameType = 2;
  Describe(m_held, &r);
  r.nSequence = m_sequence;
  *pp = &r;
  return S_OK;
}

HRESULT StampedSource::UnlockFrame(FrameRecord*) {
  std::lock_guard<std::mutex> g(m_lock);
  m_held = -1;
  return S_OK;
}

HRESULT StampedSource::GetStreamInfo(StreamInfo* p) {
  InitStreamInfo(p);
  p->nFourCC = m_fourcc;
  p->nWidth = m_width;
  p->nHeight = m_height;
  p->dFrameRate = m_fps;
  p->nTopDownMark = STREAMINFO_TOPDOWN_MARK;
  return S_OK;
}

HRESULT StampedSource::Control(uint32_t code, void*) {
  // Returns only once the producer has ended; other codes are accepted and ignored.
  if (code == CAPTURE_CMD_STOP) StopProducer();
  return S_OK;
}

// Can be called repeatedly. The producer tests m_stop only between frames, so the join may wait
// for the current sleep and one last publication. Produce never takes m_threadLock, so holding it
// across the join cannot deadlock.
void StampedSource::StopProducer() {
  std::lock_guard<std::mutex> g(m_threadLock);
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

int64_t StampedSource::PublishedAt(uint32_t n) {
  std::lock_guard<std::mutex> g(m_lock);
  // Entries are zero until their frame is published, which covers the spare room at the end of the
  // vector too.
  return n < m_times.size() ? m_times[n] : 0;
}

void StampedSource::Produce() {
  const int64_t period = (int64_t)(1e9 / m_fps);
  int64_t next = BenchMonoNS();
  for (int64_t n = m_sequence + 1; !m_stop; ++n) {
    // Deadlines advance from the previous deadline, not from the wake-up time, so delays don't add
    // up; a late thread publishes without sleeping until it has caught up.
    next += period;
    timespec ts = {(time_t)(next / 1000000000LL), (long)(next % 1000000000LL)};
    // An interrupted sleep is resumed with the same absolute deadline, so a signal doesn't
    // lengthen the period.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_published = Publish(n, m_held);
    m_sequence = n;
    // Grows in steps so that reallocation is rare: frame 1 makes 1025 entries, and the next growth
    // comes at frame 1025.
    if ((size_t)n >= m_times.size()) m_times.resize((size_t)n + 1024, 0);
    m_times[(size_t)n] = BenchMonoNS();
    ++m_produced;
  }
}

StampedYuy2Source::StampedYuy2Source(int width, int height, double fps)
    : StampedSource(FOURCC_YUY2, width, height, fps), m_frames(kStampPatterns) {
  for (int k = 0; k < kStampPatterns; ++k) {
    m_frames[k].assign((size_t)width * height * 2, 0);
    RenderYuy2(m_frames[k].data(), width, height, k);
  }
}

StampedYuy2Source::~StampedYuy2Source() { StopProducer(); }

int StampedYuy2Source::Publish(int64_t n, int held) {
  // With slot 3 held, frame 11 maps to 3 and goes to slot 4 instead; frame 12 then overwrites slot
  // 4. One step is enough, as only one slot can be held.
  int k = (int)(n % kStampPatterns);
  if (k == held) k = (k + 1) % kStampPatterns;  // never write the frame a consumer holds
  StampYuy2(m_frames[k].data(), m_width, (uint32_t)n);
  return k;
}

void StampedYuy2Source::Describe(int slot, FrameRecord* r) {
  r->nDataKind = FRAME_DATAKIND_PICTURE;
  r->nLayout = FRAME_LAYOUT_PLANAR;
  // The record points into the source's own buffer without a copy, so the pixels stay fixed only
  // until UnlockFrame.
  r->pPlane[0] = m_frames[slot].data();
  r->nPlaneWidth = m_width;
  r->nPlaneHeight = m_height;
  r->nStride[0] = m_width * 2;
}

StampedMjpegSource::StampedMjpegSource(int width, int height, double fps, int nCodedFrames)
    : StampedSource(FOURCC_MJPG, width, height, fps), m_coded((size_t)nCodedFrames) {
  // Mild pixel noise, so that a picture carries about as many bits as a camera's (the bars
  // alone would code to a few kilobytes).
  std::vector<uint8_t> px((size_t)width * height * 4);
  // The fixed seed gives the same noise on every run, and the state carries over from picture to
  // picture.
  uint32_t noise = 1;
  for (int i = 0; i < nCodedFrames; ++i) {
    RenderBgra(px.data(), width, height, (i + 1) % kStampPatterns);
    StampBgra(px.data(), width, (uint32_t)(i + 1));
    for (size_t b = 0; b < px.size(); ++b) {
      // Leaves alpha and the stamp rows alone, so the number stays pure black and white going into
      // the coder.
      if (b % 4 == 3 || (b / 4 / width) < (size_t)kStampH) continue;
      noise = noise * 1664525u + 1013904223u;
      // Adds -6 to 6, clamped to the byte range.
      px[b] = (uint8_t)std::min(255, std::max(0, px[b] + (int)((noise >> 24) % 13) - 6));
    }
    m_coded[(size_t)i] =
        EncodeTestJpeg(px.data(), width, height, width * 4, AV_PIX_FMT_BGRA, JpegChroma::k422, 2);
  }
}

StampedMjpegSource::~StampedMjpegSource() { StopProducer(); }

const std::vector<uint8_t>& StampedMjpegSource::Coded(int64_t n) const {
  // With 300 coded pictures, frame 301 is picture 0 again and its stamp reads 1. At least one
  // picture is needed, or the modulo divides by zero.
  return m_coded[(size_t)((n - 1) % (int64_t)m_coded.size())];
}

double StampedMjpegSource::MeanCodedBytes() const {
  double total = 0;
  for (const std::vector<uint8_t>& coded : m_coded) total += (double)coded.size();
  return m_coded.empty() ? 0 : total / (double)m_coded.size();
}

int StampedMjpegSource::Publish(int64_t n, int) {
  // The coded pictures are never written: a held one may be published again.
  return (int)((n - 1) % (int64_t)m_coded.size());
}

void StampedMjpegSource::Describe(int slot, FrameRecord* r) {
  std::vector<uint8_t>& coded = m_coded[(size_t)slot];
  r->nDataKind = FRAME_DATAKIND_CODED;
  r->nLayout = FRAME_LAYOUT_CODED;
  r->pData = coded.data();
  r->nDataSize = (int32_t)coded.size();
  r->nDataCapacity = (int32_t)coded.size();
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
  // An empty name must not reach dlopen, which in glibc would give the main program's handle.
  if (path.empty()) return m;
  // RTLD_LOCAL keeps this build's symbols from resolving references in another build loaded later.
  m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle)
    m.getClassObject =
        reinterpret_cast<PFN_DllGetClassObject>(dlsym(m.handle, "DllGetClassObject"));
  return m;
}

// The caller owns the returned reference; the factory is released here as soon as it has been
// used.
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

// Relies on the declaration order in the struct: display is built before window, and both before
// dpy and win read from them.
BenchWindow::BenchWindow(int width, int height)
    : window(display, width, height, 0, 0, 0, 0, /*keepContents=*/false),
      dpy(window.ok() ? display.get() : nullptr),
      win(window.id()) {}
