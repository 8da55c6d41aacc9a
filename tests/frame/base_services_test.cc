// The base-services loader: its result, g_IsInitBaseOk, the entry points and its exact log
// lines, for the real library and for variants that lack one entry point each, every case in
// a fresh process whose own folder holds the variant.
#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/log_capture.h"
#include "fixtures/subprocess.h"
#include "frame/base_services.h"

namespace {

// The test program itself loaded the library beside it at start (as the module entry does).
TEST(BaseServicesTest, LoadedOnceInThisProcess) {
  EXPECT_EQ(g_IsInitBaseOk.load(), 1);
  EXPECT_NE(g_pfnQX_GetTimeBaseNS, nullptr);
  EXPECT_NE(g_pfnQX_GetTimeNS, nullptr);
  EXPECT_NE(g_pfnQX_SleepToNS, nullptr);
  EXPECT_NE(g_pfnQX_SaveImage, nullptr);
  LogCapture capture;
  EXPECT_EQ(LoadBaseServices(), 1);  // already loaded: nothing is done again
  EXPECT_TRUE(capture.Lines().empty());
}

// NowNS reads the base services' clock: the system's monotonic clock in nanoseconds.
TEST(BaseServicesTest, NowReadsTheMonotonicClock) {
  for (int i = 0; i < 1000; ++i) {
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    const int64_t now = NowNS();
    clock_gettime(CLOCK_MONOTONIC, &b);
    ASSERT_LE((int64_t)a.tv_sec * 1000000000LL + a.tv_nsec, now);
    ASSERT_LE(now, (int64_t)b.tv_sec * 1000000000LL + b.tv_nsec);
  }
}

struct LoaderCase {
  const char* name;
  const char* variant;  // folder under bin/fixtures/ with the libKorvane.so to use;
                        // "" = the real one, null = none at all
  std::vector<std::string> lines;  // log messages of one load
  int result;
  int saveImage;
};

TEST(BaseServicesProcessTest, LoaderOutcomes) {
  const LoaderCase kCases[] = {
      {"complete library", "", {}, 1, 1},
      {"no library", nullptr,
       {"Error: KorvaneService LoadLibrary Korvane.dll Or libKorvane.dylib Failed"}, 0, 0},
      {"no QX_GetTimeBaseNS", "korvane-no-time_base",
       {"Error: KorvaneService GetProcAddress QX_GetTimeBaseNS Failed"}, 0, 0},
      {"no QX_GetTimeNS", "korvane-no-get_time",
       {"Error: KorvaneService GetProcAddress QX_GetTimeNS Failed"}, 0, 0},
      {"no QX_SleepToNS", "korvane-no-sleep_to",
       {"Error: KorvaneService GetProcAddress QX_SleepToNS Failed"}, 0, 0},
      {"no QX_SaveImage (optional)", "korvane-no-save_image",
       {"Warn: KorvaneService GetProcAddress QX_SaveImage Failed"}, 1, 0},
  };
  const std::string bin = lvxtest::BinDirectory();
  for (const LoaderCase& c : kCases) {
    SCOPED_TRACE(c.name);
    lvxtest::TempDir dir;
    ASSERT_TRUE(lvxtest::CopyFileTo(bin + "/lvx_probe", dir / "lvx_probe"));
    ASSERT_TRUE(lvxtest::CopyLibraries(bin, dir.path(), {"libKorvane.so", "libLumivex.so"}));
    if (c.variant) {
      const std::string from = *c.variant ? bin + "/fixtures/" + c.variant + "/libKorvane.so"
                                          : bin + "/libKorvane.so";
      ASSERT_TRUE(lvxtest::CopyFileTo(from, dir / "libKorvane.so"));
    }
    lvxtest::ProcessOptions opt;
    opt.argv = {dir / "lvx_probe", "base"};
    opt.unsetEnv = {"LD_LIBRARY_PATH", "QX_LOG_FILE"};
    opt.setEnv = {"QX_LOG_LEVEL=none"};
    opt.cwd = dir.path();
    lvxtest::ProcessResult r = lvxtest::RunProcess(dir / "lvx_probe", opt);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // A second call loads nothing again after a success; after a failure it tries again
    // (only the module entry decides that it runs once) and logs the same line again.
    std::vector<std::string> expected;
    for (const std::string& l : c.lines) expected.push_back("log " + l);
    expected.push_back("result " + std::to_string(c.result));
    if (c.result == 0)
      for (const std::string& l : c.lines) expected.push_back("log " + l);
    expected.push_back("again " + std::to_string(c.result));
    expected.push_back("g_IsInitBaseOk " + std::to_string(c.result));
    expected.push_back("QX_SaveImage " + std::to_string(c.saveImage));
    // COM is initialised by every attempt and never undone.
    expected.push_back(std::string("CoInitialize ") + (c.result ? "1" : "2"));
    const std::vector<std::string> got = lvxtest::SplitLines(r.out);
    EXPECT_EQ(got, expected) << r.out << r.err;
  }
}

}  // namespace
