#include "camera_mode.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "base/com_ref.h"
#include "host_frames.h"
#include "host_module.h"
#include "host_source.h"
#include "png_writer.h"

namespace {

void SleepUntilNS(int64_t t) {
  struct timespec ts;
  ts.tv_sec = (time_t)(t / 1000000000LL);
  ts.tv_nsec = (long)(t % 1000000000LL);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

// The bytes of every plane of a picture, for telling a new picture from a repeat.
bool PictureBytes(const PicturePlanes& p, AVPixelFormat fmt, std::vector<uint8_t>* out) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt);
  if (!d) return false;
  out->clear();
  for (int i = 0; i < 4 && p.data[i]; ++i) {
    int rows = (i == 1 || i == 2) ? -((-p.height) >> d->log2_chroma_h) : p.height;
    int len = p.linesize[i] < 0 ? -p.linesize[i] : p.linesize[i];
    for (int y = 0; y < rows; ++y) {
      const uint8_t* row = p.data[i] + (ptrdiff_t)y * p.linesize[i];
      out->insert(out->end(), row, row + len);
    }
  }
  return true;
}

std::string NumberedPath(const std::string& path, int index) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  char num[16];
  snprintf(num, sizeof num, "-%04d", index);
  return path.substr(0, dot) + num + path.substr(dot);
}

const char* HrText(HRESULT hr) {
  switch (hr) {
    case S_OK: return "success";
    case E_FAIL: return "failure";
    case E_POINTER: return "null pointer";
    case E_NOINTERFACE: return "no such interface";
    case E_OUTOFMEMORY: return "out of memory";
    case CAPTURE_E_DEVICE_BUSY: return "device in use";
    case CLASS_E_CLASSNOTAVAILABLE: return "class not available";
    default: return "error";
  }
}

// The camera adapter over the host's source, started, with the interfaces the run uses.
struct Adapter {
  ComRef<ICaptureCamera> camera;
  ComRef<ICaptureStreamEx> stream;
  ComRef<ICaptureStreamControl> control;
};

// Creates the adapter, gives it the source and the output asked for, and starts it; false
// after printing why.
bool StartAdapter(const LumivexModule& module, ICaptureStreamEx* src, const CameraOptions& o,
                  Adapter* a) {
  HRESULT hr = module.CreateInstance(CLSID_CaptureCamera, IID_ICaptureCamera, a->camera.PutVoid());
  if (FAILED(hr)) {
    fprintf(stderr, "lumivex-host: cannot create the camera adapter: 0x%08x (%s)\n",
            (unsigned)hr, HrText(hr));
    return false;
  }
  if (FAILED(a->camera->QueryInterface(IID_ICaptureStreamEx, a->stream.PutVoid())) ||
      FAILED(a->camera->QueryInterface(IID_ICaptureStreamControl, a->control.PutVoid()))) {
    fprintf(stderr, "lumivex-host: the camera adapter lacks its stream interfaces\n");
    return false;
  }
  if (FAILED(hr = a->stream->Init())) {
    fprintf(stderr,
            "lumivex-host: the camera adapter's Init failed: 0x%08x (are the module's base "
            "services, libKorvane.so, beside it?)\n",
            (unsigned)hr);
    return false;
  }
  if (FAILED(hr = a->camera->SetCaptureStream(src))) {
    fprintf(stderr, "lumivex-host: SetCaptureStream failed: 0x%08x (%s)\n", (unsigned)hr,
            HrText(hr));
    return false;
  }
  a->camera->SetOutInfo(o.pOutFormat->nFourCC, o.nOutWidth, o.nOutHeight);
  if (FAILED(hr = a->stream->Start())) {
    fprintf(stderr, "lumivex-host: the camera adapter's Start failed: 0x%08x (%s)\n",
            (unsigned)hr, HrText(hr));
    return false;
  }
  StreamInfo info;
  memset(&info, 0, sizeof info);
  if (SUCCEEDED(a->stream->GetStreamInfo(&info)))
    printf("adapter: hands out %s %dx%d at %.3g fps\n", FourCCName(info.nFourCC).c_str(),
           info.nWidth, info.nHeight, info.dFrameRate);
  return true;
}

// The pulls of one run: what came through the adapter, the progress lines and the snapshots.
class PullRun {
 public:
  PullRun(const CameraOptions& o, ICaptureStreamEx* stream, int64_t t0)
      : m_o(o),
        m_stream(stream),
        m_t0(t0),
        m_nextReport(t0 + 1000000000LL),
        m_nextSnapshot(o.dSnapshotEvery > 0 ? t0 + (int64_t)(o.dSnapshotEvery * 1e9)
                                            : INT64_MAX) {}

  // One pull at time now: the frame held, compared with the last, written when a snapshot is
  // due (the last round writes the final one).
  void Pull(int64_t now, bool lastRound) {
    FrameRecord* f = nullptr;
    m_stream->LockFrame(&f);
    if (!f) {
      ++m_empty;
    } else {
      Count(*f, now);
      // Snapshots are written while the frame is held: the adapter's record stays unchanged
      // until UnlockFrame.
      const bool periodic = now >= m_nextSnapshot;
      if (periodic || lastRound) Snapshot(*f, lastRound);
      if (periodic) m_nextSnapshot += (int64_t)(m_o.dSnapshotEvery * 1e9);
    }
    m_stream->UnlockFrame(f);
  }

  // The progress line, once a second and after the last round.
  void Report(int64_t now, bool lastRound) {
    if (now < m_nextReport && !lastRound) return;
    double span = (now - (m_nextReport - 1000000000LL)) / 1e9;
    if (span <= 0) span = 1;
    printf("%6.1f s  frames %6lld  %5.1f fps  repeats %5lld\n", (now - m_t0) / 1e9,
           (long long)m_received, m_secondReceived / span, (long long)m_repeats);
    fflush(stdout);
    m_secondReceived = 0;
    m_nextReport += 1000000000LL;
  }

  // The summary lines; the exit code (ended: the source ended the run).
  int Summary(const HostSource& source, bool ended) const {
    const double seconds = (HostNowNS() - m_t0) / 1e9;
    printf("summary: %lld frames in %.2f s (%.1f fps), %lld repeats, %lld pulls without a frame",
           (long long)m_received, seconds, m_received / seconds, (long long)m_repeats,
           (long long)m_empty);
    if (m_unreadable) printf(", %lld unreadable", (long long)m_unreadable);
    printf("; source made %lld frames\n", (long long)source.FramesProduced());
    if (m_firstFrameAt >= 0)
      printf("         first frame after %.0f ms\n", (m_firstFrameAt - m_t0) / 1e6);
    if (!m_writtenPaths.empty()) printf("snapshots:\n%s", m_writtenPaths.c_str());
    if (ended) return 4;
    if (m_received == 0) {
      fprintf(stderr, "lumivex-host: no frame came through the adapter\n");
      return 2;
    }
    if (!m_o.snapshotPath.empty() && !m_finalWritten) return 3;
    return 0;
  }

 private:
  void Count(const FrameRecord& f, int64_t now) {
    PicturePlanes pic;
    if (!ModuleFramePlanes(f, *m_o.pOutFormat, &pic) ||
        !PictureBytes(pic, m_o.pOutFormat->ePixFmt, &m_current)) {
      ++m_unreadable;
    } else if (m_received > 0 && m_current == m_last) {
      ++m_repeats;
    } else {
      if (m_firstFrameAt < 0) m_firstFrameAt = now;
      ++m_received;
      ++m_secondReceived;
      m_last.swap(m_current);
    }
  }

  void Snapshot(const FrameRecord& f, bool final) {
    PicturePlanes pic;
    if (m_o.snapshotPath.empty() || !ModuleFramePlanes(f, *m_o.pOutFormat, &pic)) return;
    const std::string path = final ? m_o.snapshotPath : NumberedPath(m_o.snapshotPath, ++m_snapshots);
    std::string error;
    if (WritePng(path, pic, m_o.pOutFormat->ePixFmt, &error)) {
      m_writtenPaths += "  " + path + "\n";
      if (final) m_finalWritten = true;
    } else {
      fprintf(stderr, "lumivex-host: snapshot %s: %s\n", path.c_str(), error.c_str());
    }
  }

  const CameraOptions& m_o;
  ICaptureStreamEx* const m_stream;  // the adapter's; the run's Adapter holds it
  const int64_t m_t0;
  std::vector<uint8_t> m_last, m_current;
  int64_t m_received = 0, m_repeats = 0, m_empty = 0, m_unreadable = 0;
  int64_t m_secondReceived = 0;
  int m_snapshots = 0;
  bool m_finalWritten = false;
  int64_t m_nextReport;
  int64_t m_nextSnapshot;
  int64_t m_firstFrameAt = -1;
  std::string m_writtenPaths;
};

}  // namespace

int RunCameraMode(const SourceOptions& so, const CameraOptions& o) {
  LumivexModule module;
  ComRef<ICaptureStreamEx> src;
  HostSource* source = OpenModuleAndSource(so, &module, &src);
  if (!source) return 1;
  Adapter adapter;
  if (!StartAdapter(module, src.Get(), o, &adapter)) return 1;

  const double pullFps = o.dPullFps > 0 ? o.dPullFps : 2.0 * source->FrameRate();
  const int64_t pullPeriod = (int64_t)(1e9 / pullFps);
  printf("pulling: %.3g times a second for %.3g s\n", pullFps, o.dSeconds);

  const int64_t t0 = HostNowNS();
  const int64_t tEnd = t0 + (int64_t)(o.dSeconds * 1e9);
  PullRun run(o, adapter.stream.Get(), t0);
  std::string ended;
  for (int64_t tick = t0;; tick += pullPeriod) {
    SleepUntilNS(tick);
    const int64_t now = HostNowNS();
    // A camera that was unplugged or failed ends the run (it said why).
    if (ended.empty()) ended = source->EndMessage();
    const bool lastRound = now >= tEnd || !ended.empty();
    run.Pull(now, lastRound);
    run.Report(now, lastRound);
    if (lastRound) break;
    // A late round (a stalled machine) is not made up for with a burst of pulls.
    if (HostNowNS() - tick > 4 * pullPeriod) tick = HostNowNS();
  }

  // Stop the chain: the adapter passes the command to its converter, which stops its worker
  // and passes it on towards the source.
  adapter.control->Control(CAPTURE_CMD_STOP, nullptr);
  return run.Summary(*source, !ended.empty());
}
