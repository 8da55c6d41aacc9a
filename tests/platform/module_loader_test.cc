// LoadLibraryW: Windows module names map to the local stand-ins; a bare name is looked for in
// the folder of the code that loads it first, then through the system loader, and never in
// the current directory, whatever the search path or the program's name says.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/subprocess.h"
#include "platform/win32.h"

namespace {

using lvxtest::BinDirectory;
using lvxtest::TempDir;

std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// The file a module handle was loaded from.
std::string LoadedPath(HMODULE h) {
  struct link_map* map = nullptr;
  if (!h || dlinfo(h, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return {};
  return RealPath(map->l_name);
}

std::string Replace(std::string s, const std::string& key, const std::string& value) {
  for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  return s;
}

// Changes the working directory for one scope.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) m_previous = buf;
    m_ok = chdir(dir.c_str()) == 0;
  }
  ~ScopedChdir() {
    if (!m_previous.empty() && chdir(m_previous.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }
  bool ok() const { return m_ok; }

 private:
  std::string m_previous;
  bool m_ok = false;
};

// A folder from which nothing may be loaded: the planted libraries, and a file named like the
// probe program.
class PlantedDir {
 public:
  PlantedDir() {
    const std::string src = BinDirectory() + "/fixtures/planted/";
    m_ok = lvxtest::CopyFileTo(src + "libLvxPlanted.so", m_dir / "libLvxPlanted.so") &&
           lvxtest::CopyFileTo(src + "libKorvane.so", m_dir / "libKorvane.so") &&
           lvxtest::CopyFileTo(BinDirectory() + "/lvx_probe", m_dir / "lvx_probe");
  }
  bool ok() const { return m_ok && !m_dir.path().empty(); }
  std::string path() const { return RealPath(m_dir.path()); }
  std::string marker() const { return m_dir / "loaded-marker"; }

 private:
  TempDir m_dir;
  bool m_ok = false;
};

// Windows names (in any letter case) and local names load the stand-in beside this program.
TEST(LoadLibraryTest, MapsWindowsNamesToTheStandIns) {
  struct Case {
    const wchar_t* name;
    const char* file;
  };
  const Case kCases[] = {
      {L"Korvane.dll", "libKorvane.so"},  {L"KORVANE.DLL", "libKorvane.so"},
      {L"korvane.dll", "libKorvane.so"},  {L"libKorvane.so", "libKorvane.so"},
      {L"QX_Log.DLL", "libQX_Log.so"},    {L"QX_Log.dll", "libQX_Log.so"},
      {L"d3dx9_43.dll", "libOstrafenRuntime.so"},
  };
  const std::string bin = RealPath(BinDirectory());
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "case #" << (&c - kCases));
    HMODULE h = LoadLibraryW(c.name);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LoadedPath(h), bin + "/" + c.file);
  }
}

// An absolute path loads exactly that file; its entry points are those of that file.
TEST(LoadLibraryTest, AbsolutePathLoadsThatFile) {
  const std::string path =
      RealPath(BinDirectory() + "/fixtures/korvane-no-save_image/libKorvane.so");
  std::wstring wide(path.begin(), path.end());
  HMODULE h = LoadLibraryW(wide.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LoadedPath(h), path);
  EXPECT_NE(GetProcAddress(h, "QX_GetTimeNS"), nullptr);
  EXPECT_EQ(GetProcAddress(h, "QX_SaveImage"), nullptr);
  EXPECT_EQ(GetProcAddress(h, nullptr), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "QX_GetTimeNS"), nullptr);
}

// Names that are empty, unknown, not plain ASCII or relative paths load nothing, even where a
// file of that relative name exists below the current directory.
TEST(LoadLibraryTest, RefusesRelativePathsAndUnknownNames) {
  ScopedChdir cd(BinDirectory());
  ASSERT_TRUE(cd.ok());
  ASSERT_TRUE(lvxtest::FileExists("fixtures/korvane-no-save_image/libKorvane.so"));
  const wchar_t* const kNames[] = {
      L"",
      L"NoSuchLibrary.dll",
      L"./libKorvane.so",
      L"fixtures/korvane-no-save_image/libKorvane.so",
      L"../bin/libKorvane.so",
      L"Korvan\u00E9.dll",
  };
  for (const wchar_t* name : kNames) {
    SCOPED_TRACE(::testing::Message() << "name #" << (&name - kNames));
    EXPECT_EQ(LoadLibraryW(name), nullptr);
  }
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
}

// A library planted in the current directory is not loaded by its bare name.
TEST(LoadLibraryTest, IgnoresTheCurrentDirectory) {
  PlantedDir planted;
  ASSERT_TRUE(planted.ok());
  ScopedChdir cd(planted.path());
  ASSERT_TRUE(cd.ok());
  setenv("LVX_PLANTED_MARKER", planted.marker().c_str(), 1);
  EXPECT_EQ(LoadLibraryW(L"libLvxPlanted.so"), nullptr);
  EXPECT_EQ(LoadLibraryW(L"./libLvxPlanted.so"), nullptr);
  // The stand-in's name finds the real one beside this program, not the planted one.
  HMODULE h = LoadLibraryW(L"Korvane.dll");
  EXPECT_EQ(LoadedPath(h), RealPath(BinDirectory() + "/libKorvane.so"));
  unsetenv("LVX_PLANTED_MARKER");
  EXPECT_FALSE(lvxtest::FileExists(planted.marker()));
}

struct ProcessCase {
  const char* name;
  const char* ldPath;                // LD_LIBRARY_PATH at start; null = not set
  std::vector<std::string> options;  // probe options, applied at run time before the load
  const char* argv0;                 // program name the probe sees; null = its full path
  const char* cwd;                   // working directory; null = the planted folder
  bool fromCopy;                     // run a copy of the probe alone in a folder of its own
  const char* library;               // the name given to LoadLibraryW
  const char* expected;              // probe output
};

// Each case in a fresh process, started in (or moved to) a folder of planted libraries; none
// of them may be loaded. {bin}, {fixture} and {planted} stand for the program folder, a folder
// with a second, different libKorvane.so, and the planted folder.
TEST(LoadLibraryProcessTest, NeverLoadsFromTheCurrentDirectory) {
  const ProcessCase kCases[] = {
      {"dot entry", ".", {}, nullptr, nullptr, false, "libLvxPlanted.so", "null"},
      {"empty value", "", {}, nullptr, nullptr, false, "libLvxPlanted.so", "null"},
      {"only empty entries", ":", {}, nullptr, nullptr, false, "libLvxPlanted.so", "null"},
      {"empty entry between absolute ones", "/nonexistent::/usr/lib", {}, nullptr, nullptr,
       false, "libLvxPlanted.so", "null"},
      {"relative entry", "./", {}, nullptr, nullptr, false, "libLvxPlanted.so", "null"},
      {"dot entry removed at run time", ".", {"--unsetenv", "LD_LIBRARY_PATH"}, nullptr,
       nullptr, false, "libLvxPlanted.so", "null"},
      {"dot entry added at run time", nullptr, {"--setenv", "LD_LIBRARY_PATH=."}, nullptr,
       nullptr, false, "libLvxPlanted.so", "null"},
      {"mapped name with a dot entry", ".", {}, nullptr, nullptr, false, "Korvane.dll",
       "loaded {bin}/libKorvane.so"},
      {"program started by a bare name", nullptr, {}, "lvx_probe", nullptr, false,
       "Korvane.dll", "loaded {bin}/libKorvane.so"},
      {"relative program name, directory changed at run time", nullptr,
       {"--chdir", "{planted}"}, "./lvx_probe", "{bin}", false, "Korvane.dll",
       "loaded {bin}/libKorvane.so"},
      {"own folder before the search path", "{fixture}", {}, nullptr, nullptr, false,
       "Korvane.dll", "loaded {bin}/libKorvane.so"},
      {"search path after the own folder", "{fixture}", {}, nullptr, nullptr, true,
       "Korvane.dll", "loaded {fixture}/libKorvane.so"},
      {"absolute entries beside a dot entry", ".:{fixture}", {}, nullptr, nullptr, true,
       "Korvane.dll", "loaded {fixture}/libKorvane.so"},
      {"found nowhere else", nullptr, {}, nullptr, nullptr, true, "Korvane.dll", "null"},
  };
  const std::string bin = RealPath(BinDirectory());
  const std::string fixture = RealPath(bin + "/fixtures/korvane-no-save_image");
  for (const ProcessCase& c : kCases) {
    SCOPED_TRACE(c.name);
    PlantedDir planted;
    ASSERT_TRUE(planted.ok());
    auto expand = [&](const std::string& s) {
      return Replace(Replace(Replace(s, "{bin}", bin), "{fixture}", fixture), "{planted}",
                     planted.path());
    };
    TempDir alone;
    std::string program = bin + "/lvx_probe";
    if (c.fromCopy) {
      ASSERT_TRUE(lvxtest::CopyFileTo(program, alone / "lvx_probe"));
      ASSERT_TRUE(
          lvxtest::CopyLibraries(bin, alone.path(), {"libKorvane.so", "libLumivex.so"}));
      program = alone / "lvx_probe";
    }
    lvxtest::ProcessOptions opt;
    opt.argv.push_back(c.argv0 ? c.argv0 : program);
    for (const std::string& o : c.options) opt.argv.push_back(expand(o));
    opt.argv.push_back("load");
    opt.argv.push_back(c.library);
    opt.setEnv.push_back("LVX_PLANTED_MARKER=" + planted.marker());
    if (c.ldPath) opt.setEnv.push_back(std::string("LD_LIBRARY_PATH=") + expand(c.ldPath));
    else opt.unsetEnv.push_back("LD_LIBRARY_PATH");
    opt.cwd = c.cwd ? expand(c.cwd) : planted.path();

    lvxtest::ProcessResult r = lvxtest::RunProcess(program, opt);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expand(c.expected) + "\n") << r.err;
    EXPECT_FALSE(lvxtest::FileExists(planted.marker())) << lvxtest::ReadFile(planted.marker());
    EXPECT_EQ(r.err.find("planted library"), std::string::npos) << r.err;
  }
}

// Libraries that the system loader finds through its configured folders (ld.so.conf and its
// includes) and not in the standard folders, as the loader's cache tool lists them: up to
// `limit` of them, each as name and file.
std::vector<std::pair<std::string, std::string>> LibrariesInConfiguredFolders(size_t limit) {
  static const char* const kStandard[] = {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                                          "/lib64", "/usr/lib64", "/lib", "/usr/lib",
                                          "/usr/local/lib"};
  std::vector<std::pair<std::string, std::string>> found;
  FILE* p = popen("/sbin/ldconfig -p 2>/dev/null", "r");
  if (!p) return found;
  char line[4096];
  while (found.size() < limit && fgets(line, sizeof line, p)) {
    // "\tlibname.so.1 (libc6,x86-64) => /folder/libname.so.1"
    std::string l(line);
    const size_t arrow = l.find(" => ");
    if (arrow == std::string::npos || l.find("x86-64") == std::string::npos) continue;
    std::string name = l.substr(0, l.find(' ', l.find_first_not_of(" \t")));
    name.erase(0, name.find_first_not_of(" \t"));
    std::string file = l.substr(arrow + 4);
    while (!file.empty() && (file.back() == '\n' || file.back() == ' ')) file.pop_back();
    const std::string dir = file.substr(0, file.rfind('/'));
    bool standard = false;
    for (const char* d : kStandard) standard |= dir == d;
    if (!standard && !name.empty() && file[0] == '/') found.emplace_back(name, RealPath(file));
  }
  pclose(p);
  return found;
}

// With a relative entry in the start-up search path, a bare name is still looked for in the
// loader's configured folders: it loads the very file that the system loader loads without
// that entry. Only the current directory and the relative entries are left out.
TEST(LoadLibraryProcessTest, RelativeEntryStillSearchesTheConfiguredFolders) {
  const auto candidates = LibrariesInConfiguredFolders(8);
  if (candidates.empty()) GTEST_SKIP() << "no library outside the standard folders here";
  const std::string program = BinDirectory() + "/lvx_probe";
  int compared = 0;
  for (const auto& [name, file] : candidates) {
    SCOPED_TRACE(name);
    PlantedDir planted;
    ASSERT_TRUE(planted.ok());
    lvxtest::ProcessOptions opt;
    opt.argv = {program, "load", name};
    opt.cwd = planted.path();
    opt.unsetEnv.push_back("LD_LIBRARY_PATH");
    const lvxtest::ProcessResult reference = lvxtest::RunProcess(program, opt);
    if (reference.out != "loaded " + file + "\n") continue;  // the loader cannot load it here
    for (const char* ldPath : {".", "./:/nonexistent", ":"}) {
      SCOPED_TRACE(ldPath);
      opt.unsetEnv.clear();
      opt.setEnv = {std::string("LD_LIBRARY_PATH=") + ldPath};
      const lvxtest::ProcessResult r = lvxtest::RunProcess(program, opt);
      EXPECT_EQ(r.out, reference.out) << r.err;
    }
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "no library outside the standard folders loads here";
}

// The planted libraries do announce themselves when they are loaded on purpose, so the cases
// above would see it if they were loaded.
TEST(LoadLibraryProcessTest, PlantedLibrariesAnnounceThemselves) {
  PlantedDir planted;
  ASSERT_TRUE(planted.ok());
  for (const char* file : {"libLvxPlanted.so", "libKorvane.so"}) {
    SCOPED_TRACE(file);
    const std::string path = planted.path() + "/" + file;
    lvxtest::ProcessOptions opt;
    const std::string program = BinDirectory() + "/lvx_probe";
    opt.argv = {program, "load", path};
    opt.setEnv.push_back("LVX_PLANTED_MARKER=" + planted.marker());
    lvxtest::ProcessResult r = lvxtest::RunProcess(program, opt);
    EXPECT_EQ(r.out, "loaded " + path + "\n") << r.err;
    EXPECT_EQ(lvxtest::ReadFile(planted.marker()), std::string(file) + "\n");
    EXPECT_NE(r.err.find(std::string("planted library ") + file + " loaded"), std::string::npos);
    unlink(planted.marker().c_str());
  }
}

}  // namespace
