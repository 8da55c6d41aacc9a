// PlayerCallbacks: the player's three host callbacks, each with its user value.
//
// Host threads store them (the setters); the loop reads a pair each time it is about to call
// it, and calls it outside the lock, so a callback never gets another callback's user value
// and may itself set callbacks. Once closed, every read gives an empty pair: no host callback
// begins after the player's last reference went.
#ifndef PLAYER_PLAYER_CALLBACKS_H
#define PLAYER_PLAYER_CALLBACKS_H

#include <lumivex/player.h>

#include "base/thread_annotations.h"
#include "frame/crit_sec.h"

class CLumivex;
class PlayerViewList;

class PlayerCallbacks {
 public:
  struct Message {
    LumivexMessageCallback fn;
    void* pUser;
  };
  struct Frame {
    LumivexFrameCallback fn;
    void* pUser;
  };

  // Null switches a callback off.
  void SetMessage(LumivexMessageCallback fn, void* pUser) EXCLUDES(m_csCallbacks);
  void SetShow(LumivexFrameCallback fn, void* pUser) EXCLUDES(m_csCallbacks);
  void SetOrig(LumivexFrameCallback fn, void* pUser) EXCLUDES(m_csCallbacks);

  // The current pairs; empty once closed.
  Message ReadMessage() const EXCLUDES(m_csCallbacks);
  Frame ReadShow() const EXCLUDES(m_csCallbacks);
  Frame ReadOrig() const EXCLUDES(m_csCallbacks);

  // From now on every read is empty: nothing of the host's is called any more.
  void Close() EXCLUDES(m_csCallbacks);
  bool IsClosed() const EXCLUDES(m_csCallbacks);

 private:
  // The holders' and the player's locks name this one in their order.
  friend class CLumivex;
  friend class PlayerViewList;

  // Innermost of the player's locks, held only to store or copy a pair.
  mutable CCritSec m_csCallbacks;
  LumivexMessageCallback m_fnCallback GUARDED_BY(m_csCallbacks) = nullptr;
  void* m_pCallbackUserData GUARDED_BY(m_csCallbacks) = nullptr;
  LumivexFrameCallback m_fnShowCallback GUARDED_BY(m_csCallbacks) = nullptr;
  void* m_pShowCallbackUserData GUARDED_BY(m_csCallbacks) = nullptr;
  LumivexFrameCallback m_fnOrigCallback GUARDED_BY(m_csCallbacks) = nullptr;
  void* m_pOrigCallbackUserData GUARDED_BY(m_csCallbacks) = nullptr;
  bool m_bClosed GUARDED_BY(m_csCallbacks) = false;
};

#endif  // PLAYER_PLAYER_CALLBACKS_H
