#include "camera_mode.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "file_source.h"
#include "host_frames.h"
#include "host_module.h"
#include "png_writer.h"
#include "test_source.h"
#include "v4l2_source.h"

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

}  // namespace

int RunCameraMode(const CameraOptions& o) {
  LumivexModule module;
  std::string error;
  if (!module.Load(&error)) {
    fprintf(stderr, "lumivex-host: %s\n", error.c_str());
    return 1;
  }
  printf("module:  %s\n", module.Path().c_str());

  // The source: a host object of this program, handed to the adapter by its IUnknown.
  HostSource* source = CreateSource(o.source, &error);
  if (!source) {
    fprintf(stderr, "lumivex-host: %s\n", error.c_str());
    return 1;
  }
  ComRef<ICaptureStreamEx> src;
  src.Attach(source);  // takes the creator's reference
  printf("source:  %s\n", source->Describe().c_str());

  ComRef<ICaptureCamera> camera;
  HRESULT hr = module.CreateInstance(CLSID_CaptureCamera, IID_ICaptureCamera, camera.PutVoid());
  if (FAILED(hr)) {
    fprintf(stderr, "lumivex-host: cannot create the camera adapter: 0x%08x (%s)\n",
            (unsigned)hr, HrText(hr));
    return 1;
  }
  ComRef<ICaptureStreamEx> stream;
  ComRef<ICaptureStreamControl> control;
  if (FAILED(camera->QueryInterface(IID_ICaptureStreamEx, stream.PutVoid())) ||
      FAILED(camera->QueryInterface(IID_ICaptureStreamControl, control.PutVoid()))) {
    fprintf(stderr, "lumivex-host: the camera adapter lacks its stream interfaces\n");
    return 1;
  }
  if (FAILED(hr = stream->Init())) {
    fprintf(stderr,
            "lumivex-host: the camera adapter's Init failed: 0x%08x (are the module's base "
            "services, libKorvane.so, beside it?)\n",
            (unsigned)hr);
    return 1;
  }
  if (FAILED(hr = camera->SetCaptureStream(src.Get()))) {
    fprintf(stderr, "lumivex-host: SetCaptureStream failed: 0x%08x (%s)\n", (unsigned)hr,
            HrText(hr));
    return 1;
  }
  camera->SetOutInfo(o.pOutFormat->nFourCC, o.nOutWidth, o.nOutHeight);
  if (FAILED(hr = stream->Start())) {
    fprintf(stderr, "lumivex-host: the camera adapter's Start failed: 0x%08x (%s)\n",
            (unsigned)hr, HrText(hr));
    return 1;
  }
  StreamInfo info;
  memset(&info, 0, sizeof info);
  if (SUCCEEDED(stream->GetStreamInfo(&info)))
    printf("adapter: hands out %s %dx%d at %.3g fps\n", FourCCName(info.nFourCC).c_str(),
           info.nWidth, info.nHeight, info.dFrameRate);

  const double pullFps = o.dPullFps > 0 ? o.dPullFps : 2.0 * source->FrameRate();
  const int64_t pullPeriod = (int64_t)(1e9 / pullFps);
  printf("pulling: %.3g times a second for %.3g s\n", pullFps, o.dSeconds);

  std::vector<uint8_t> last, current;
  int64_t received = 0, repeats = 0, empty = 0, unreadable = 0;
  int64_t secondReceived = 0;
  int snapshots = 0;
  bool finalWritten = false;
  const int64_t t0 = HostNowNS();
  const int64_t tEnd = t0 + (int64_t)(o.dSeconds * 1e9);
  int64_t nextReport = t0 + 1000000000LL;
  int64_t nextSnapshot = o.dSnapshotEvery > 0 ? t0 + (int64_t)(o.dSnapshotEvery * 1e9) : INT64_MAX;
  int64_t firstFrameAt = -1;
  std::string writtenPaths;
  std::string ended;

  for (int64_t tick = t0;; tick += pullPeriod) {
    SleepUntilNS(tick);
    const int64_t now = HostNowNS();
    // A camera that was unplugged or failed ends the run (it said why).
    if (ended.empty()) ended = source->EndMessage();
    const bool last_round = now >= tEnd || !ended.empty();

    FrameRecord* f = nullptr;
    stream->LockFrame(&f);
    if (!f) {
      ++empty;
    } else {
      PicturePlanes pic;
      if (!ModuleFramePlanes(*f, *o.pOutFormat, &pic) ||
          !PictureBytes(pic, o.pOutFormat->ePixFmt, &current)) {
        ++unreadable;
      } else if (received > 0 && current == last) {
        ++repeats;
      } else {
        if (firstFrameAt < 0) firstFrameAt = now;
        ++received;
        ++secondReceived;
        last.swap(current);
      }
      // Snapshots are written while the frame is held: the adapter's record stays unchanged
      // until UnlockFrame.
      bool periodic = now >= nextSnapshot;
      if (!o.snapshotPath.empty() && (periodic || last_round) &&
          ModuleFramePlanes(*f, *o.pOutFormat, &pic)) {
        std::string path = last_round ? o.snapshotPath : NumberedPath(o.snapshotPath, ++snapshots);
        if (WritePng(path, pic, o.pOutFormat->ePixFmt, &error)) {
          writtenPaths += "  " + path + "\n";
          if (last_round) finalWritten = true;
        } else {
          fprintf(stderr, "lumivex-host: snapshot %s: %s\n", path.c_str(), error.c_str());
        }
      }
      if (periodic) nextSnapshot += (int64_t)(o.dSnapshotEvery * 1e9);
    }
    stream->UnlockFrame(f);

    if (now >= nextReport || last_round) {
      double span = (now - (nextReport - 1000000000LL)) / 1e9;
      if (span <= 0) span = 1;
      printf("%6.1f s  frames %6lld  %5.1f fps  repeats %5lld\n", (now - t0) / 1e9,
             (long long)received, secondReceived / span, (long long)repeats);
      fflush(stdout);
      secondReceived = 0;
      nextReport += 1000000000LL;
    }
    if (last_round) break;
    // A late round (a stalled machine) is not made up for with a burst of pulls.
    if (HostNowNS() - tick > 4 * pullPeriod) tick = HostNowNS();
  }

  // Stop the chain: the adapter passes the command to its converter, which stops its worker
  // and passes it on towards the source.
  control->Control(CAPTURE_CMD_STOP, nullptr);
  const double seconds = (HostNowNS() - t0) / 1e9;
  printf("summary: %lld frames in %.2f s (%.1f fps), %lld repeats, %lld pulls without a frame",
         (long long)received, seconds, received / seconds, (long long)repeats, (long long)empty);
  if (unreadable) printf(", %lld unreadable", (long long)unreadable);
  printf("; source made %lld frames\n", (long long)source->FramesProduced());
  if (firstFrameAt >= 0) printf("         first frame after %.0f ms\n", (firstFrameAt - t0) / 1e6);
  if (!writtenPaths.empty()) printf("snapshots:\n%s", writtenPaths.c_str());
  if (!ended.empty()) return 4;
  if (received == 0) {
    fprintf(stderr, "lumivex-host: no frame came through the adapter\n");
    return 2;
  }
  if (!o.snapshotPath.empty() && !finalWritten) return 3;
  return 0;
}
