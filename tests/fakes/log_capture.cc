/*
 * Hooks the log sink for the object's lifetime: the sink calls a static function, which finds the
 * object through the context pointer and appends the message under the mutex. Readers get copies
 * or counts under the same mutex.
 */
#include "fakes/log_capture.h"

#include "qx_log/qx_log.h"

LogCapture::LogCapture() { QX_LogSetCapture(&LogCapture::OnMessage, this); }

LogCapture::~LogCapture() { QX_LogSetCapture(nullptr, nullptr); }

void LogCapture::OnMessage(void* self, const wchar_t* message) {
  auto* c = static_cast<LogCapture*>(self);
  std::lock_guard<std::mutex> g(c->m_lock);
  c->m_lines.emplace_back(message);
}

std::vector<std::wstring> LogCapture::Lines() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_lines;
}

int LogCapture::Count(const std::wstring& line) const {
  std::lock_guard<std::mutex> g(m_lock);
  int n = 0;
  for (const auto& l : m_lines) n += (l == line);
  return n;
}

int LogCapture::CountPrefix(const std::wstring& prefix) const {
  std::lock_guard<std::mutex> g(m_lock);
  int n = 0;
  // A line shorter than the prefix does not match; an empty prefix matches every line.
  for (const auto& l : m_lines) n += (l.compare(0, prefix.size(), prefix) == 0);
  return n;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_lines.clear();
}
