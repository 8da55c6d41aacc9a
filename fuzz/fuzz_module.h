// What every fuzz target does once before its first input: FFmpeg and the log sink quiet (a
// line per input would cost more than the case), and the base services loaded as the module's
// entry loads them.
#ifndef FUZZ_FUZZ_MODULE_H
#define FUZZ_FUZZ_MODULE_H

extern "C" {
#include <libavutil/log.h>
}

#include "frame/base_services.h"

inline void PrepareModuleForFuzzing() {
  static const bool once = [] {
    av_log_set_level(AV_LOG_QUIET);
    QX_LogSetLevel(QX_LOG_LEVEL_NONE);
    LoadBaseServices();
    return true;
  }();
  (void)once;
}

#endif  // FUZZ_FUZZ_MODULE_H
