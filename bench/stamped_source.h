// What the player benchmarks share: live YUY2 and MJPEG sources whose frames carry their number, the
// reading of that number back from BGRA pixels, the loading of a module build as a host does,
// and a mapped host window.
//
// A frame's number n (1, 2, 3 ...) is written into its top kStampH rows as kStampBits blocks of
// kStampBlockW pixels, white for a 1 bit and black for a 0 bit, lowest bit first; the picture
// below is one of kStampPatterns colour-bar pictures, different for each n mod kStampPatterns.
#ifndef BENCH_STAMPED_SOURCE_H
#define BENCH_STAMPED_SOURCE_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <lumivex/lumivex.h>

#include "fakes/x11_test_window.h"

constexpr int kStampBits = 32;
constexpr int kStampBlockW = 32;
constexpr int kStampH = 16;
constexpr int kStampPatterns = 8;

int64_t BenchMonoNS();        // CLOCK_MONOTONIC
int64_t BenchProcessCpuNS();  // every thread of the process
int64_t BenchThreadCpuNS();   // the calling thread
std::string BenchProgramFolder();

// One YUY2 picture of width x height, different for each k; then n stamped into it.
void RenderYuy2(uint8_t* dst, int width, int height, int k);
void StampYuy2(uint8_t* dst, int width, uint32_t n);
// The number stamped into a BGRA picture of the source's width (top row first).
uint32_t ReadStampBgra(const uint8_t* bgra, int width);

// A BGRA picture of width x height (rows of 4 x width bytes), the same colour bars and ramp as
// RenderYuy2's; then n stamped into it.
void RenderBgra(uint8_t* dst, int width, int height, int k);
void StampBgra(uint8_t* dst, int width, uint32_t n);

// The live source: once started, a producer thread publishes frame n every 1/fps s on an
// absolute clock, and notes when each was published. A frame a consumer holds is never
// written. The benchmark owns it: the reference count only balances. What a frame is, and its
// record, are the concern of the two sources below.
class StampedSource : public ICaptureStreamEx, public ICaptureStreamControl {
 public:
  StampedSource(uint32_t fourcc, int width, int height, double fps);
  // A source's own destructor stops the producer first (StopProducer), while its frames are
  // still there.
  virtual ~StampedSource();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++m_ref; }
  ULONG STDMETHODCALLTYPE Release() override { return (ULONG)--m_ref; }
  HRESULT STDMETHODCALLTYPE Init() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE LockFrame(FrameRecord** pp) override;
  HRESULT STDMETHODCALLTYPE UnlockFrame(FrameRecord*) override;
  HRESULT STDMETHODCALLTYPE GetStreamInfo(StreamInfo* p) override;
  HRESULT STDMETHODCALLTYPE Control(uint32_t code, void*) override;

  void StopProducer();
  int64_t Produced() const { return m_produced.load(); }
  // When frame n was published (BenchMonoNS), 0 when it was not (yet).
  int64_t PublishedAt(uint32_t n);

 protected:
  // Under the source's lock: makes frame n ready in a frame slot other than `held` (the one a
  // consumer holds, or -1) and returns that slot.
  virtual int Publish(int64_t n, int held) = 0;
  // Under the source's lock: the record of the frame in `slot` (all else zero).
  virtual void Describe(int slot, FrameRecord* r) = 0;

  const int m_width, m_height;

 private:
  void Produce();

  const uint32_t m_fourcc;
  const double m_fps;
  std::atomic<long> m_ref{1};
  std::mutex m_lock;  // guards the frames, m_published, m_held, m_sequence, m_record, m_times
  int m_published = -1, m_held = -1;
  int64_t m_sequence = 0;
  FrameRecord m_record{};
  std::vector<int64_t> m_times;  // publication time of frame n at [n]
  std::mutex m_threadLock;       // guards m_thread
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<int64_t> m_produced{0};
};

// YUY2 frames: kStampPatterns pictures, the published one stamped with its number.
class StampedYuy2Source : public StampedSource {
 public:
  StampedYuy2Source(int width, int height, double fps);
  ~StampedYuy2Source() override;

 protected:
  int Publish(int64_t n, int held) override;
  void Describe(int slot, FrameRecord* r) override;

 private:
  std::vector<std::vector<uint8_t>> m_frames;
};

// MJPEG frames (4:2:2, standard tables), each coded with its own number when the source is
// made: frame n is the coded picture (n - 1) mod nCodedFrames, so numbers repeat only after
// that many frames.
class StampedMjpegSource : public StampedSource {
 public:
  StampedMjpegSource(int width, int height, double fps, int nCodedFrames);
  ~StampedMjpegSource() override;
  // The coded picture of frame n (1, 2, 3 ...), for a reader of the same frames.
  const std::vector<uint8_t>& Coded(int64_t n) const;
  // The mean size of the coded pictures, in bytes.
  double MeanCodedBytes() const;

 protected:
  int Publish(int64_t n, int held) override;
  void Describe(int slot, FrameRecord* r) override;

 private:
  std::vector<std::vector<uint8_t>> m_coded;
};

// A module build loaded with dlopen. Without the renderer library (bWithoutRenderer), the
// module is loaded from a copy of its folder that lacks libOstrafen: the player then takes
// the GDI view. Empty (getClassObject null) when it cannot be loaded.
struct LoadedModule {
  void* handle = nullptr;
  PFN_DllGetClassObject getClassObject = nullptr;
};
LoadedModule LoadModuleBuild(const std::string& modulePath, bool bWithoutRenderer);
// The module beside this program, and the one LUMIVEX_BENCH_BASELINE names (empty: none).
std::string BuiltModulePath();
std::string BaselineModulePath();
// A player made by the module's factory, or null.
ILumivex* CreatePlayer(const LoadedModule& module);

// A mapped top-level window of width x height on its own display connection, drawn as a
// host's window (fakes/x11_test_window.h).
struct BenchWindow {
  BenchWindow(int width, int height);
  lvxtest::X11TestDisplay display;
  lvxtest::X11TestWindow window;
  void* dpy = nullptr;  // Display*; null when the window could not be made
  unsigned long win = 0;
};

#endif  // BENCH_STAMPED_SOURCE_H
