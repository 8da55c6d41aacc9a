// A host may unload the module right after the last Release of its last object. By then every
// worker thread the module started must have left the module's code: a thread handle is
// signalled only once its thread has terminated.
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

#include "../fixtures/subprocess.h"

namespace {

// Many rounds of create, Start, Release, unload, in a process pinned to one CPU, where the
// scheduler is most likely to run the host's unloading before a worker's last instructions.
TEST(ModuleUnloadTest, UnloadRightAfterTheLastReleaseOnOneCpu) {
  const std::string bin = lvxtest::BinDirectory();
  const std::string program = bin + "/lvx_unload_probe";
  // At least 100 rounds, and up to 1000 while 5 s last (sanitizer builds do fewer).
  lvxtest::ProcessOptions opt;
  opt.argv = {program, bin + "/libLumivex.so", "100", "1000", "5"};
  opt.setEnv.push_back("QX_LOG_LEVEL=none");
  lvxtest::ProcessResult r = lvxtest::RunProcess(program, opt);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  int rounds = 0, unloaded = -1;
  ASSERT_EQ(sscanf(r.out.c_str(), "rounds %d unloaded %d", &rounds, &unloaded), 2) << r.out;
  EXPECT_GE(rounds, 100);
  // Every round really unloaded the module, so each one could have caught a late worker.
  EXPECT_EQ(unloaded, rounds) << r.err;
}

}  // namespace
