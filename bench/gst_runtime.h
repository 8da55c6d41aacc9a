// The few GStreamer calls the latency benchmark makes, bound at run time from the installed
// runtime libraries (libgstreamer-1.0, libgstapp-1.0, libgstvideo-1.0), so that the benchmark
// builds without GStreamer's development files. Objects are opaque pointers; the signatures
// are those of GStreamer's C API.
#ifndef BENCH_GST_RUNTIME_H
#define BENCH_GST_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

struct GstRuntime {
  // GstState values and GstStateChangeReturn failure.
  static constexpr int kStateNull = 1;
  static constexpr int kStatePlaying = 4;
  static constexpr int kStateChangeFailure = 0;

  void (*init)(int*, char***) = nullptr;
  void* (*parseLaunch)(const char*, void** error) = nullptr;
  void* (*binGetByName)(void* bin, const char* name) = nullptr;
  int (*elementSetState)(void* element, int state) = nullptr;
  int (*elementGetState)(void* element, int* state, int* pending, uint64_t timeout) = nullptr;
  void (*objectUnref)(void* object) = nullptr;
  // gst_buffer_new_wrapped_full(flags, data, maxsize, offset, size, user_data, notify)
  void* (*bufferNewWrappedFull)(int flags, void* data, size_t maxsize, size_t offset,
                                size_t size, void* user, void (*notify)(void*)) = nullptr;
  int (*appSrcPushBuffer)(void* appsrc, void* buffer) = nullptr;  // takes the buffer
  int (*appSrcEndOfStream)(void* appsrc) = nullptr;
  void (*overlaySetWindowHandle)(void* sink, uintptr_t window) = nullptr;  // libgstvideo

  // Binds every call once per process; false when a library or a symbol is missing.
  static const GstRuntime* Get();
};

#endif  // BENCH_GST_RUNTIME_H
