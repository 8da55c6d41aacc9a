// Windows test helpers: the folder of the running program, a fresh temporary folder removed
// with its contents, the current directory changed for one scope.
#ifndef TESTS_WINDOWS_WINDOWS_TEMP_DIR_H
#define TESTS_WINDOWS_WINDOWS_TEMP_DIR_H

#include <windows.h>

#include <filesystem>
#include <string>

namespace lvxtest {

// The folder of the running program, with a trailing backslash.
inline std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"";
  std::wstring s(path, n);
  return s.substr(0, s.find_last_of(L"\\/") + 1);
}

// The file a loaded module was loaded from.
inline std::wstring ModuleFile(HMODULE h) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(h, path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

class WinTempDir {
 public:
  WinTempDir() {
    wchar_t base[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH, base);
    if (n == 0 || n > MAX_PATH) return;
    for (unsigned k = 0; k < 1000 && m_path.empty(); ++k) {
      std::wstring p = std::wstring(base) + L"lvx-test-" + std::to_wstring(GetCurrentProcessId()) +
                       L"-" + std::to_wstring(k);
      if (CreateDirectoryW(p.c_str(), nullptr)) m_path = p + L"\\";
    }
  }
  ~WinTempDir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  WinTempDir(const WinTempDir&) = delete;
  WinTempDir& operator=(const WinTempDir&) = delete;

  // With a trailing backslash; empty when no folder could be made.
  const std::wstring& path() const { return m_path; }

 private:
  std::wstring m_path;
};

class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::wstring& dir) {
    wchar_t old[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, old);
    if (n > 0 && n < MAX_PATH) m_old.assign(old, n);
    m_ok = SetCurrentDirectoryW(dir.c_str()) != 0;
  }
  ~ScopedCurrentDirectory() {
    if (!m_old.empty()) SetCurrentDirectoryW(m_old.c_str());
  }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;
  bool ok() const { return m_ok; }

 private:
  std::wstring m_old;
  bool m_ok = false;
};

}  // namespace lvxtest

#endif  // TESTS_WINDOWS_WINDOWS_TEMP_DIR_H
