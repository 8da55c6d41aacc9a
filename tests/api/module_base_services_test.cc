// The module's load-time base-services loader as a host sees it: a copy of the module in a
// folder of its own, with or without a base-services library beside it, loaded by a fresh host
// process. The module always loads and answers; the loader's lines appear exactly.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../fixtures/subprocess.h"

namespace {

struct Case {
  const char* name;
  const char* variant;  // folder under bin/fixtures/ with the libKorvane.so to place beside the
                        // module; "" = the real one, null = none
  bool plantedInWorkingDirectory;  // start in a folder holding a planted libKorvane.so, with
                                   // "." on the search path
  std::vector<std::string> lines;  // the loader's log messages
};

TEST(ModuleProcessTest, BaseServicesAtLoad) {
  const std::string kNoLibrary =
      "Error: KorvaneService LoadLibrary Korvane.dll Or libKorvane.dylib Failed";
  const Case kCases[] = {
      // With the complete library the loader succeeds silently (g_IsInitBaseOk is 1).
      {"complete library", "", false, {}},
      {"complete library, planted one in the working directory", "", true, {}},
      {"no library", nullptr, false, {kNoLibrary}},
      {"no library beside the module, planted one in the working directory", nullptr, true,
       {kNoLibrary}},
      {"no QX_GetTimeBaseNS", "korvane-no-time_base", false,
       {"Error: KorvaneService GetProcAddress QX_GetTimeBaseNS Failed"}},
      {"no QX_GetTimeNS", "korvane-no-get_time", false,
       {"Error: KorvaneService GetProcAddress QX_GetTimeNS Failed"}},
      {"no QX_SleepToNS", "korvane-no-sleep_to", false,
       {"Error: KorvaneService GetProcAddress QX_SleepToNS Failed"}},
      {"no QX_SaveImage: a warning only", "korvane-no-save_image", false,
       {"Warn: KorvaneService GetProcAddress QX_SaveImage Failed"}},
  };
  const std::string bin = lvxtest::BinDirectory();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    lvxtest::TempDir moduleDir, workDir;
    // The module with everything the build puts beside it, except the base services.
    ASSERT_TRUE(lvxtest::CopyLibraries(bin, moduleDir.path(), {"libKorvane.so"}));
    if (c.variant) {
      const std::string from = *c.variant ? bin + "/fixtures/" + c.variant + "/libKorvane.so"
                                          : bin + "/libKorvane.so";
      ASSERT_TRUE(lvxtest::CopyFileTo(from, moduleDir / "libKorvane.so"));
    }
    lvxtest::ProcessOptions opt;
    const std::string host = bin + "/lvx_host_probe";
    opt.argv = {host, moduleDir / "libLumivex.so"};
    opt.unsetEnv = {"QX_LOG_LEVEL", "QX_LOG_FILE", "LD_LIBRARY_PATH"};
    opt.cwd = workDir.path();
    if (c.plantedInWorkingDirectory) {
      ASSERT_TRUE(lvxtest::CopyFileTo(bin + "/fixtures/planted/libKorvane.so",
                                      workDir / "libKorvane.so"));
      opt.unsetEnv.pop_back();
      opt.setEnv = {"LD_LIBRARY_PATH=."};
    }
    lvxtest::ProcessResult r = lvxtest::RunProcess(host, opt);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "dlopen ok\nDllGetClassObject 0x00000000\nRelease 0\n") << r.err;
    EXPECT_EQ(lvxtest::LogMessages(r.err), c.lines) << r.err;
    EXPECT_EQ(r.err.find("planted library"), std::string::npos) << r.err;
  }
}

}  // namespace
