// The Direct3D view's library loading in a process of its own, from a folder holding a
// chosen set of libraries: without the GPU run time, the renderer library or one of its entry
// points the view cannot be attached and nothing is logged; without the run time the renderer
// library is not even tried (a planted one that would load is never loaded).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/subprocess.h"

namespace {

// A stand-in for the renderer library that only announces being loaded (to standard error):
// it shows whether the view tried to load the renderer library at all.
constexpr char kPlanted[] = "fixtures/planted-ostrafen/libOstrafen.so";

struct LibraryCase {
  const char* name;
  std::vector<std::string> leftOut;  // libraries of bin/ not copied
  const char* replacement;           // a variant copied as libOstrafen.so, or null
  bool attaches;
  bool ostrafenLoaded;
  bool runtimeLoaded;
  bool plantedLoaded;
};

const LibraryCase kCases[] = {
    {"AllPresent", {}, nullptr, true, true, true, false},
    {"NoRuntime", {"libOstrafenRuntime.so"}, kPlanted, false, false, false, false},
    {"RuntimeThenPlanted", {}, kPlanted, false, true, true, true},
    {"NoRendererLibrary", {"libOstrafen.so"}, nullptr, false, false, true, false},
    {"NoCreateEntry", {}, "fixtures/ostrafen-no-create/libOstrafen.so", false, true, true, false},
    {"NoDestroyEntry", {}, "fixtures/ostrafen-no-destroy/libOstrafen.so", false, true, true, false},
};

class D3DRGB32ViewLibraryTest : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(D3DRGB32ViewLibraryTest, AttachesOnlyWithEverythingThere) {
  const LibraryCase& c = GetParam();
  const std::string bin = lvxtest::BinDirectory();
  lvxtest::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(lvxtest::CopyFileTo(bin + "/lvx_d3d_view_probe", dir / "lvx_d3d_view_probe"));
  ASSERT_TRUE(lvxtest::CopyLibraries(bin, dir.path(), c.leftOut));
  if (c.replacement) {
    ASSERT_TRUE(lvxtest::CopyFileTo(bin + "/" + c.replacement, dir / "libOstrafen.so"));
  }
  for (const std::string& name : c.leftOut) ASSERT_FALSE(lvxtest::FileExists(dir / name));

  lvxtest::ProcessOptions options;
  options.argv = {"lvx_d3d_view_probe"};
  options.unsetEnv = {"LD_LIBRARY_PATH", "LD_PRELOAD"};
  options.cwd = dir.path();
  const lvxtest::ProcessResult r = lvxtest::RunProcess(dir / "lvx_d3d_view_probe", options);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::string> want = {
      std::string("attach ") + (c.attaches ? "1" : "0"),
      std::string("draw ") + (c.attaches ? "1" : "0"),
      std::string("ostrafen ") + (c.ostrafenLoaded ? "loaded" : "absent"),
      std::string("runtime ") + (c.runtimeLoaded ? "loaded" : "absent"),
  };
  // No "log" line: nothing reached the log sink.
  EXPECT_EQ(lvxtest::SplitLines(r.out), want);
  EXPECT_TRUE(lvxtest::LogMessages(r.err).empty()) << r.err;
  EXPECT_EQ(r.err.find("planted library") != std::string::npos, c.plantedLoaded) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Ostrafen, D3DRGB32ViewLibraryTest, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LibraryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
