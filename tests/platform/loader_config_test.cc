// Reading the system loader's configuration: folders in file order, includes by glob pattern
// (relative to the including file), comments, hwcap lines and relative entries left out.
#include "platform/loader_config.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/subprocess.h"

namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(LoaderConfigTest, FoldersIncludesAndComments) {
  lvxtest::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(mkdir((dir / "conf.d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "abs.d").c_str(), 0755), 0);
  Write(dir / "ld.so.conf",
        "# top\n"
        "/first\n"
        "  /second/  # trailing slash and comment\n"
        "include conf.d/*.conf\n"
        "include\t" + dir / "abs.d/one.conf" + " " + dir / "missing.conf" + "\n"
        "relative/folder\n"
        "hwcap 0 nosegneg\n"
        "/first\n"
        "/last\n");
  Write(dir / "conf.d/b.conf", "/from-b\n");
  Write(dir / "conf.d/a.conf", "/from-a\ninclude ../conf.d/nested.inc\n");
  Write(dir / "conf.d/nested.inc", "/nested\n");
  Write(dir / "conf.d/ignored.txt", "/not-a-conf\n");
  Write(dir / "abs.d/one.conf", "/absolute-include\n");

  std::vector<std::string> folders = {"/already"};
  ReadLoaderConfig(dir / "ld.so.conf", &folders);
  const std::vector<std::string> expected = {"/already", "/first",  "/second",
                                             "/from-a",  "/nested", "/from-b",
                                             "/absolute-include", "/last"};
  EXPECT_EQ(folders, expected);
}

// A file that includes itself ends at the nesting limit; a missing file adds nothing.
TEST(LoaderConfigTest, SelfIncludeAndMissingFile) {
  lvxtest::TempDir dir;
  Write(dir / "loop.conf", "/loop\ninclude loop.conf\n");
  std::vector<std::string> folders;
  ReadLoaderConfig(dir / "loop.conf", &folders);
  EXPECT_EQ(folders, std::vector<std::string>{"/loop"});
  folders.clear();
  ReadLoaderConfig(dir / "none.conf", &folders);
  EXPECT_TRUE(folders.empty());
}

}  // namespace
