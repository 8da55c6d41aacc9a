/*
 * Opens three GStreamer libraries, fills one table of function pointers from them by symbol name,
 * initialises GStreamer, and shares that table with every caller.
 */
#include "gst_runtime.h"

#include <dlfcn.h>

namespace {

// A null lib, left by a failed dlopen, yields false, which ends Load's && chain.
template <typename F>
bool Bind(void* lib, const char* name, F* fn) {
  *fn = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
  return *fn != nullptr;
}

GstRuntime Load(bool* ok) {
  GstRuntime r;
  // The handles stay open because the bound pointers lead into these libraries.
  void* core = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
  void* app = dlopen("libgstapp-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
  void* video = dlopen("libgstvideo-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
  *ok = Bind(core, "gst_init", &r.init) && Bind(core, "gst_parse_launch", &r.parseLaunch) &&
        Bind(core, "gst_bin_get_by_name", &r.binGetByName) &&
        Bind(core, "gst_element_set_state", &r.elementSetState) &&
        Bind(core, "gst_element_get_state", &r.elementGetState) &&
        Bind(core, "gst_object_unref", &r.objectUnref) &&
        Bind(core, "gst_buffer_new_wrapped_full", &r.bufferNewWrappedFull) &&
        Bind(app, "gst_app_src_push_buffer", &r.appSrcPushBuffer) &&
        Bind(app, "gst_app_src_end_of_stream", &r.appSrcEndOfStream) &&
        Bind(video, "gst_video_overlay_set_window_handle", &r.overlaySetWindowHandle);
  // gst_init must precede other GStreamer calls; after a failed bind it may be null.
  if (*ok) r.init(nullptr, nullptr);
  return r;
}

}  // namespace

const GstRuntime* GstRuntime::Get() {
  static bool ok = false;
  // Load runs once, even with concurrent first callers, so a failure is also final.
  static const GstRuntime runtime = Load(&ok);
  return ok ? &runtime : nullptr;
}
