/*
 * Turns each player message into one text line, which Callback stores under m_lock and prints if
 * there is an output; the occupied message also sets a flag, whatever start result it carries.
 */
#include "player_messages.h"

void PlayerMessages::Callback(void* pUser, uint32_t nMessage, uint32_t nValue1,
                              uint32_t nValue2) {
  auto* self = static_cast<PlayerMessages*>(pUser);
  if (!self) return;
  const std::string line = Text(nMessage, nValue1, nValue2);
  if (nMessage == CAPTURE_MESSAGE_WEBCAM_OCCUPIED) self->m_bOccupied = true;
  {
    base::MutexLock g(&self->m_lock);
    self->m_lines.push_back(line);
  }
  // Printing happens after the lock is released, so a slow output does not hold up a caller of
  // Lines.
  if (self->m_pOut) {
    fprintf(self->m_pOut, "lumivex-host: %s\n", line.c_str());
    fflush(self->m_pOut);
  }
}

std::string PlayerMessages::Text(uint32_t nMessage, uint32_t nValue1, uint32_t nValue2) {
  char buf[96];
  if (nMessage == CAPTURE_MESSAGE_WEBCAM_OCCUPIED) {
    if (nValue1 == (uint32_t)CAPTURE_E_DEVICE_BUSY) return "camera is in use by another program";
    snprintf(buf, sizeof buf, "camera could not be started (0x%08x)", (unsigned)nValue1);
    return buf;
  }
  snprintf(buf, sizeof buf, "player message %u (%u, %u)", (unsigned)nMessage,
           (unsigned)nValue1, (unsigned)nValue2);
  return buf;
}

std::vector<std::string> PlayerMessages::Lines() const {
  base::MutexLock g(&m_lock);
  return m_lines;
}
