// Counts of the module's live objects, by kind, for the checks that every object a test made is
// gone when the test ends (with the module lock count of the class factory).
//
// A counted class holds one LiveObject member naming its kind: the member's construction and
// destruction move the count, so every constructor and the destructor of the class are covered
// by one line. Counts change by atomic operations on any thread; reading them is meant for tests
// (white-box tests call LiveObjectCount; black-box tests read them from the module built for
// tests, which exports LvxTestObjectCounts beside DllGetClassObject).
#ifndef FRAME_LIVE_OBJECTS_H
#define FRAME_LIVE_OBJECTS_H

#include <atomic>

#include "platform/win32.h"

enum LiveObjectKind {
  kLiveFactory,
  kLiveConverter,
  kLiveDecoder,
  kLiveCamera,
  kLivePlayer,
  kLiveView,
  kLiveObjectKinds
};

// The kind's name for messages ("converter", ...).
const char* LiveObjectKindName(int kind);

// The number of objects of the kind alive now.
LONG LiveObjectCount(int kind);

namespace live_objects_detail {
extern std::atomic<LONG> g_nLive[kLiveObjectKinds];
}

// The counting member of one object.
class LiveObject {
 public:
  explicit LiveObject(LiveObjectKind kind) : m_kind(kind) { ++live_objects_detail::g_nLive[kind]; }
  ~LiveObject() { --live_objects_detail::g_nLive[m_kind]; }
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;

 private:
  const LiveObjectKind m_kind;
};

#endif  // FRAME_LIVE_OBJECTS_H
