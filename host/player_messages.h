// The host's message callback for the player: turns the player's messages into the lines this
// program prints and remembers that the camera could not be started, so that the run can end.
//
// The player calls Callback on its worker thread; the main thread reads Occupied and Lines.
#ifndef HOST_PLAYER_MESSAGES_H
#define HOST_PLAYER_MESSAGES_H

#include <stdio.h>

#include <atomic>
#include <string>
#include <vector>

#include <lumivex/lumivex.h>

#include "base/mutex.h"
#include "base/thread_annotations.h"

class PlayerMessages {
 public:
  // out: where each line is printed as "lumivex-host: <line>" (null: nowhere).
  explicit PlayerMessages(FILE* out) : m_pOut(out) {}

  // The LumivexMessageCallback to register with this object as its user data.
  static void Callback(void* pUser, uint32_t nMessage, uint32_t nValue1, uint32_t nValue2);
  // The line for a message: CAPTURE_MESSAGE_WEBCAM_OCCUPIED with the busy code is "camera is in
  // use by another program"; with another start result, "camera could not be started
  // (0x........)"; any other message "player message N (v1, v2)".
  static std::string Text(uint32_t nMessage, uint32_t nValue1, uint32_t nValue2);

  // Whether CAPTURE_MESSAGE_WEBCAM_OCCUPIED came.
  bool Occupied() const { return m_bOccupied.load(); }
  std::vector<std::string> Lines() const;

 private:
  FILE* const m_pOut;
  std::atomic<bool> m_bOccupied{false};
  mutable base::Mutex m_lock;
  std::vector<std::string> m_lines GUARDED_BY(m_lock);
};

#endif  // HOST_PLAYER_MESSAGES_H
