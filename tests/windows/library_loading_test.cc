// Library loading by name on Windows (LoadLibraryW of platform/win32.h): a bare name comes
// from the folder of the module that asks (here the test program's, bin\), then from the
// system folder; never from the current directory or a folder on PATH.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/subprocess.h"
#include "platform/win32.h"

namespace {

// The folder of this program, with a trailing backslash.
std::wstring ProgramFolder() {
  return std::filesystem::path(lvxtest::BinDirectory()).wstring() + L"\\";
}

// The file a loaded module was loaded from.
std::wstring ModuleFile(HMODULE h) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(h, path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

// A fresh folder that holds the planted library as `name`, made the current directory and put
// first on PATH for the test's scope.
class PlantedFolder {
 public:
  explicit PlantedFolder(const wchar_t* name)
      : m_folder(std::filesystem::path(m_dir.path()).wstring()) {
    const std::wstring planted = ProgramFolder() + L"fixtures\\planted\\LvxPlanted.dll";
    m_file = m_folder + L"\\" + name;
    m_ok = !m_dir.path().empty() && CopyFileW(planted.c_str(), m_file.c_str(), FALSE);
    wchar_t buf[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, buf);
    if (n > 0 && n < MAX_PATH) m_oldCwd.assign(buf, n);
    std::vector<wchar_t> path(32768);
    n = GetEnvironmentVariableW(L"PATH", path.data(), (DWORD)path.size());
    if (n < path.size()) m_oldPath.assign(path.data(), n);
    SetEnvironmentVariableW(L"PATH", (m_folder + L";" + m_oldPath).c_str());
    m_ok = m_ok && !m_oldCwd.empty() && SetCurrentDirectoryW(m_folder.c_str());
  }
  ~PlantedFolder() {
    if (!m_oldCwd.empty()) SetCurrentDirectoryW(m_oldCwd.c_str());
    SetEnvironmentVariableW(L"PATH", m_oldPath.c_str());
  }
  bool ok() const { return m_ok; }
  const std::wstring& file() const { return m_file; }

 private:
  lvxtest::TempDir m_dir;
  const std::wstring m_folder;
  std::wstring m_file, m_oldCwd, m_oldPath;
  bool m_ok = false;
};

TEST(WindowsLibraryLoadingTest, NeverFromTheCurrentDirectoryOrPath) {
  PlantedFolder planted(L"LvxPlanted.dll");
  ASSERT_TRUE(planted.ok());
  // Bare, and relative to the current directory.
  for (const wchar_t* name : {L"LvxPlanted.dll", L".\\LvxPlanted.dll", L"./LvxPlanted.dll",
                              L"sub\\LvxPlanted.dll", L"C:LvxPlanted.dll"}) {
    SCOPED_TRACE(std::string(name, name + wcslen(name)));
    EXPECT_EQ(LoadLibraryW(name), nullptr);
  }
  EXPECT_EQ(GetModuleHandleW(L"LvxPlanted.dll"), nullptr) << "nothing was loaded";
  // A name with its folder is loaded from exactly there.
  HMODULE h = LoadLibraryW(planted.file().c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "LvxPlantedLibrary"), nullptr);
  FreeLibrary(h);
}

TEST(WindowsLibraryLoadingTest, StandInsFromTheModulesOwnFolder) {
  PlantedFolder planted(L"QX_Image.dll");
  ASSERT_TRUE(planted.ok());
  const wchar_t* kNames[] = {L"Korvane.dll", L"QX_Image.dll", L"QX_Log.DLL"};
  for (const wchar_t* name : kNames) {
    SCOPED_TRACE(std::string(name, name + wcslen(name)));
    HMODULE h = LoadLibraryW(name);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetProcAddress(h, "LvxPlantedLibrary"), nullptr);
    const std::wstring file = ModuleFile(h);
    EXPECT_EQ(_wcsicmp(file.c_str(), (ProgramFolder() + name).c_str()), 0)
        << std::string(file.begin(), file.end());
    FreeLibrary(h);
  }
}

// Names that are not beside the module come from the system folder.
TEST(WindowsLibraryLoadingTest, SystemLibrariesFromTheSystemFolder) {
  HMODULE h = LoadLibraryW(L"version.dll");
  ASSERT_NE(h, nullptr);
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(_wcsnicmp(ModuleFile(h).c_str(), system, n), 0);
  FreeLibrary(h);
  EXPECT_EQ(LoadLibraryW(L""), nullptr);
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
}

}  // namespace
