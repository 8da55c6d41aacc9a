// Collects the log sink's messages while it lives, for exact-line assertions.
#ifndef TESTS_FAKES_LOG_CAPTURE_H
#define TESTS_FAKES_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::wstring> Lines() const;
  // Number of messages exactly equal to line.
  int Count(const std::wstring& line) const;
  bool Has(const std::wstring& line) const { return Count(line) > 0; }
  // Number of messages that start with prefix.
  int CountPrefix(const std::wstring& prefix) const;
  void Clear();

 private:
  static void OnMessage(void* self, const wchar_t* message);
  mutable std::mutex m_lock;  // guards m_lines
  std::vector<std::wstring> m_lines;
};

#endif  // TESTS_FAKES_LOG_CAPTURE_H
