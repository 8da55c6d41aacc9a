/*
 * Keeps one atomic counter per object kind; a kind outside the enum yields "?" or 0 instead of an
 * out-of-range read.
 */
#include "frame/live_objects.h"

namespace live_objects_detail {
std::atomic<LONG> g_nLive[kLiveObjectKinds];
}

const char* LiveObjectKindName(int kind) {
  // Indexed by LiveObjectKind, so the order must match the enum.
  static const char* const kNames[kLiveObjectKinds] = {"class factory", "converter", "decoder",
                                                       "camera adapter", "player", "view"};
  return kind >= 0 && kind < kLiveObjectKinds ? kNames[kind] : "?";
}

LONG LiveObjectCount(int kind) {
  return kind >= 0 && kind < kLiveObjectKinds ? live_objects_detail::g_nLive[kind].load() : 0;
}
