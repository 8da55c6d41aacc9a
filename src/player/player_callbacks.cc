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
  return Message{m_fnCallback, m_pCallbackUserData};
}

PlayerCallbacks::Frame PlayerCallbacks::ReadShow() const {
  CSingleLock lock(&m_csCallbacks);
  return Frame{m_fnShowCallback, m_pShowCallbackUserData};
}

PlayerCallbacks::Frame PlayerCallbacks::ReadOrig() const {
  CSingleLock lock(&m_csCallbacks);
  return Frame{m_fnOrigCallback, m_pOrigCallbackUserData};
}
