// PlayerViewList: the player's views, in the order they were added, each owned.
//
// Host threads add and remove views; the loop presents a frame in every view and calls the
// show callback under the view lock, so a view is never destroyed while it draws and AddView,
// RemoveView and RemoveAllViews wait for a frame's presentation to finish. The lock is
// recursive: a show callback may add or remove views (the views have drawn by then).
#ifndef PLAYER_PLAYER_VIEW_LIST_H
#define PLAYER_PLAYER_VIEW_LIST_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "base/thread_annotations.h"
#include "frame/crit_sec.h"
#include "platform/win32.h"
#include "player/player_callbacks.h"
#include "view/rgb32_view.h"

class CLumivex;

class PlayerViewList {
 public:
  // Appends the view and stores its number (its position in the list) in *pnViewId when not
  // null. False when the list cannot grow: the view is destroyed and nothing is numbered.
  bool Add(std::unique_ptr<RGB32View> view, uint32_t* pnViewId) EXCLUDES(m_csViews);
  // Destroys the earliest view, when there is one.
  void RemoveFirst() EXCLUDES(m_csViews);
  void RemoveAll() EXCLUDES(m_csViews);

  // Draws the frame in every view in list order (results ignored), then calls the show
  // callback with the width and height read back from *pHeader (a view may have lowered an
  // odd height), all under the view lock.
  void Present(BITMAPINFOHEADER* pHeader, const uint8_t* pPixels, const PlayerCallbacks& callbacks)
      EXCLUDES(m_csViews);

 private:
  // The player's lock names this one in its order.
  friend class CLumivex;

  // Taken after a producer's frame lock, before the callbacks' lock.
  CCritSec m_csViews ACQUIRED_BEFORE(PlayerCallbacks::m_csCallbacks);
  std::vector<std::unique_ptr<RGB32View>> m_vecViews GUARDED_BY(m_csViews);
};

#endif  // PLAYER_PLAYER_VIEW_LIST_H
