#include "player/player_view_list.h"

#include <utility>

#include "frame/single_lock.h"

bool PlayerViewList::Add(std::unique_ptr<RGB32View> view, uint32_t* pnViewId) {
  CSingleLock lock(&m_csViews);
  // The list grows before the view is numbered, so an allocation failure loses nothing.
  try {
    m_vecViews.push_back(std::move(view));
  } catch (...) {
    return false;
  }
  if (pnViewId) *pnViewId = (uint32_t)(m_vecViews.size() - 1);
  return true;
}

void PlayerViewList::RemoveFirst() {
  CSingleLock lock(&m_csViews);
  if (!m_vecViews.empty()) m_vecViews.erase(m_vecViews.begin());
}

void PlayerViewList::RemoveAll() {
  CSingleLock lock(&m_csViews);
  m_vecViews.clear();
}

void PlayerViewList::Present(BITMAPINFOHEADER* pHeader, const uint8_t* pPixels,
                             const PlayerCallbacks& callbacks) {
  CSingleLock lock(&m_csViews);
  for (const std::unique_ptr<RGB32View>& view : m_vecViews) view->DrawFrame(pHeader, pPixels, 1);
  const PlayerCallbacks::Frame show = callbacks.ReadShow();
  if (show.fn) show.fn(show.pUser, pHeader->biWidth, pHeader->biHeight, pPixels);
}
