// Library loading by name on Windows (LoadLibraryW of platform/win32.h): a bare name comes
// from the folder of the module that asks (here the test program's, bin\), then from the
// system folder; never from the current directory or a folder on PATH.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "windows/windows_temp_dir.h"

namespace {

using lvxtest::ModuleFile;
using lvxtest::ProgramFolder;

// A folder that holds the planted library as `name`, made the current directory and put first
// on PATH for the test's scope.
class PlantedFolder {
 public:
  explicit PlantedFolder(const wchar_t* name) {
    const std::wstring planted = ProgramFolder() + L"fixtures\\planted\\LvxPlanted.dll";
    m_file = m_dir.path() + name;
    m_copied = !m_dir.path().empty() && CopyFileW(planted.c_str(), m_file.c_str(), FALSE);
    wchar_t old[32768];
    DWORD n = GetEnvironmentVariableW(L"PATH", old, 32768);
    if (n < 32768) m_oldPath.assign(old, n);
    SetEnvironmentVariableW(L"PATH", (m_dir.path() + L";" + m_oldPath).c_str());
    m_cwd.reset(new lvxtest::ScopedCurrentDirectory(m_dir.path()));
  }
  ~PlantedFolder() {
    m_cwd.reset();
    SetEnvironmentVariableW(L"PATH", m_oldPath.c_str());
  }
  bool ok() const { return m_copied && m_cwd->ok(); }
  const std::wstring& file() const { return m_file; }

 private:
  lvxtest::WinTempDir m_dir;
  std::wstring m_file, m_oldPath;
  bool m_copied = false;
  std::unique_ptr<lvxtest::ScopedCurrentDirectory> m_cwd;
};

TEST(WindowsLibraryLoadingTest, NeverFromTheCurrentDirectoryOrPath) {
  PlantedFolder planted(L"LvxPlanted.dll");
  ASSERT_TRUE(planted.ok());
  EXPECT_EQ(LoadLibraryW(L"LvxPlanted.dll"), nullptr);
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
