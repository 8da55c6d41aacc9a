// The Direct3D view's library loading in a process of its own, from a folder holding a
// chosen set of libraries: without the GPU run time, the renderer library or one of its entry
// points the view cannot be attached and nothing is logged; without the run time the renderer
// library is not even tried (a planted one that would load is never loaded).
//
// On Windows the run time "d3dx9_43.dll" is the system's, not a file of the build: the case
// without it runs where the process cannot load it (under Wine with the library disabled for
// the process, which the test D3DRGB32ViewLibraryTest.WithoutTheRunTime does), the cases with
// it where it can; each case skips, saying so, where the machine decides otherwise.
#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/subprocess.h"
#include "libs/ostrafen_test_support.h"

namespace {

#ifdef _WIN32
constexpr char kProbe[] = "lvx_d3d_view_probe.exe";
constexpr char kRenderer[] = "Ostrafen.dll";
constexpr char kRuntime[] = "";  // the system's
#else
constexpr char kProbe[] = "lvx_d3d_view_probe";
constexpr char kRenderer[] = "libOstrafen.so";
constexpr char kRuntime[] = "libOstrafenRuntime.so";
#endif
// A stand-in for the renderer library that only announces being loaded (on Linux to standard
// error): it shows whether the view tried to load the renderer library at all.
const std::string kPlanted = std::string("fixtures/planted-ostrafen/") + kRenderer;
const std::string kNoCreate = std::string("fixtures/ostrafen-no-create/") + kRenderer;
const std::string kNoDestroy = std::string("fixtures/ostrafen-no-destroy/") + kRenderer;

struct LibraryCase {
  const char* name;
  bool withRuntime;           // the run time is there (on Linux: copied)
  bool withRenderer;          // the renderer library of bin/ is copied
  const std::string* replacement;  // a variant copied as the renderer library, or null
  bool attaches;
  bool ostrafenLoaded;
  bool plantedLoaded;
};

const LibraryCase kCases[] = {
    {"AllPresent", true, true, nullptr, true, true, false},
    {"NoRuntime", false, true, &kPlanted, false, false, false},
    {"RuntimeThenPlanted", true, true, &kPlanted, false, true, true},
    {"NoRendererLibrary", true, false, nullptr, false, false, false},
    {"NoCreateEntry", true, true, &kNoCreate, false, true, false},
    {"NoDestroyEntry", true, true, &kNoDestroy, false, true, false},
};

// Whether this process can load the system's run time (Windows; on Linux it is a file the
// test copies or leaves out).
bool SystemRuntimeLoads() {
#ifdef _WIN32
  HMODULE runtime = LoadLibraryExW(L"d3dx9_43.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (runtime) FreeLibrary(runtime);
  return runtime != nullptr;
#else
  return false;
#endif
}

class D3DRGB32ViewLibraryTest : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(D3DRGB32ViewLibraryTest, AttachesOnlyWithEverythingThere) {
  const LibraryCase& c = GetParam();
  if (!*kRuntime && c.withRuntime != SystemRuntimeLoads())
    GTEST_SKIP() << "this case needs a process that " << (c.withRuntime ? "can" : "cannot")
                 << " load d3dx9_43.dll, and this one " << (c.withRuntime ? "cannot" : "can");
  lvxtest::AllowSoftwareRenderer();  // the probe inherits it
  if (c.attaches && !lvxtest::GpuUnavailable().empty())
    GTEST_SKIP() << lvxtest::GpuUnavailable();
  const std::string bin = lvxtest::BinDirectory();
  lvxtest::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(lvxtest::CopyFileTo(bin + "/" + kProbe, dir / kProbe));
  std::vector<std::string> leftOut;
  if (!c.withRuntime && *kRuntime) leftOut.push_back(kRuntime);
  if (!c.withRenderer) leftOut.push_back(kRenderer);
  ASSERT_TRUE(lvxtest::CopyLibraries(bin, dir.path(), leftOut));
  if (c.replacement) {
    ASSERT_TRUE(lvxtest::CopyFileTo(bin + "/" + *c.replacement, dir / kRenderer));
  }
  for (const std::string& name : leftOut) ASSERT_FALSE(lvxtest::FileExists(dir / name));

  lvxtest::ProcessOptions options;
  options.argv = {kProbe};
  options.unsetEnv = {"LD_LIBRARY_PATH", "LD_PRELOAD"};
  options.cwd = dir.path();
  const lvxtest::ProcessResult r = lvxtest::RunProcess(dir / kProbe, options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::string> want = {
      std::string("attach ") + (c.attaches ? "1" : "0"),
      std::string("draw ") + (c.attaches ? "1" : "0"),
      std::string("ostrafen ") + (c.ostrafenLoaded ? "loaded" : "absent"),
      std::string("runtime ") + (c.withRuntime ? "loaded" : "absent"),
  };
  // No "log" line: nothing reached the log sink.
  EXPECT_EQ(lvxtest::SplitLines(r.out), want);
  EXPECT_TRUE(lvxtest::LogMessages(r.err).empty()) << r.err;
#ifndef _WIN32
  // (The Windows stand-in announces nothing: there the "ostrafen" line tells whether it was
  // loaded.)
  EXPECT_EQ(r.err.find("planted library") != std::string::npos, c.plantedLoaded) << r.err;
#endif
}

INSTANTIATE_TEST_SUITE_P(Ostrafen, D3DRGB32ViewLibraryTest, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LibraryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
