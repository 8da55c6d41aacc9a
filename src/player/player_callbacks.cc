/*
 * Stores and copies each function with its user value under one lock, and the reads test the
 * closed flag under that same lock before handing out a pair.
 */
#include "player/player_callbacks.h"

#include "frame/single_lock.h"

void PlayerCallbacks::SetMessage(LumivexMessageCallback fn, void* pUser) {
  CSingleLock lock(&m_csCallbacks);
  m_fnCallback = fn;
  m_pCallbackUserData = pUser;
}

void PlayerCallbacks::SetShow(LumivexFrameCallback fn, void* pUser) {
  CSingleLock lock(&m_csCallbacks);
  m_fnShowCallback = fn;
  m_pShowCallbackUserData = pUser;
}

void PlayerCallbacks::SetOrig(LumivexFrameCallback fn, void* pUser) {
  CSingleLock lock(&m_csCallbacks);
  m_fnOrigCallback = fn;
  m_pOrigCallbackUserData = pUser;
}

PlayerCallbacks::Message PlayerCallbacks::ReadMessage() const {
  CSingleLock lock(&m_csCallbacks);
  // The stored pair is left as it is, so a setter still stores after Close but no read returns it.
  if (m_bClosed) return Message{nullptr, nullptr};
  return Message{m_fnCallback, m_pCallbackUserData};
}

PlayerCallbacks::Frame PlayerCallbacks::ReadShow() const {
  CSingleLock lock(&m_csCallbacks);
  if (m_bClosed) return Frame{nullptr, nullptr};
  return Frame{m_fnShowCallback, m_pShowCallbackUserData};
}

PlayerCallbacks::Frame PlayerCallbacks::ReadOrig() const {
  CSingleLock lock(&m_csCallbacks);
  if (m_bClosed) return Frame{nullptr, nullptr};
  return Frame{m_fnOrigCallback, m_pOrigCallbackUserData};
}

void PlayerCallbacks::Close() {
  CSingleLock lock(&m_csCallbacks);
  // No method here clears the flag. A pair copied out earlier stays callable by its holder.
  m_bClosed = true;
}

bool PlayerCallbacks::IsClosed() const {
  CSingleLock lock(&m_csCallbacks);
  return m_bClosed;
}
