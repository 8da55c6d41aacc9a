// The host's command line: both modes through the one parser.
#include "host_options.h"

#include <linux/videodev2.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One row of the table: the words typed after the program name, the expected return code and, for
// rows that parse, a function that inspects the filled HostCommand.
struct CommandCase {
  const char* name;
  std::vector<std::string> args;  // after the program's name
  int rc;                         // ParseCommandLine's result
  std::function<void(const HostCommand&)> check;  // for rc 0: what was read
};

// Builds a main-style argument vector. The program name goes in before any pointer is taken,
// because inserting may move the strings. The closing null is not counted: {"player"} gives a
// count of 2 and three entries in argv. The strings die on return, so a HostCommand that kept
// pointers into argv would dangle by the time check reads it.
int Parse(std::vector<std::string> args, HostCommand* command) {
  args.insert(args.begin(), "lumivex-host");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return ParseCommandLine((int)args.size(), argv.data(), command);
}

// Expected codes: 0 for a command line that was read, 1 for a help request, 2 for a refused one.
// Rows with 1 or 2 carry no check, so what the parser leaves in the command is not tested there.
const CommandCase kCases[] = {
    {"NoOptionsIsTheCameraModeOnTheMjpgPattern", {}, 0,
     [](const HostCommand& c) {
       EXPECT_EQ(c.mode, HostMode::kCamera);
       EXPECT_EQ(c.source.pSrcFormat->nFourCC, FOURCC_MJPG);
       EXPECT_FALSE(c.source.bCamera);
       EXPECT_EQ(c.camera.snapshotPath, "lumivex-snapshot.png");
     }},
    {"PlayerWordChoosesThePlayerOnTheYuy2Pattern", {"player"}, 0,
     [](const HostCommand& c) {
       EXPECT_EQ(c.mode, HostMode::kPlayer);
       // The mode word alone changes the default pattern: MJPG without it, YUY2 here.
       EXPECT_EQ(c.source.pSrcFormat->nFourCC, FOURCC_YUY2);
       EXPECT_EQ(c.player.nWindows, 1);
     }},
    {"CameraModeReadsSourceAndOwnOptions",
     {"camera", "--format", "NV12", "--size", "320x240", "--fps", "15", "--out-format", "YUY2",
      "--out-size", "160x120", "--pull-fps", "7", "--snapshot", "none"},
     0,
     [](const HostCommand& c) {
       EXPECT_EQ(c.mode, HostMode::kCamera);
       EXPECT_EQ(c.source.pSrcFormat->nFourCC, FOURCC_NV12);
       EXPECT_EQ(c.source.nSrcWidth, 320);
       EXPECT_EQ(c.source.nSrcHeight, 240);
       // Exact comparison of doubles is fine here, since small whole numbers such as 15 have exact
       // representations.
       EXPECT_EQ(c.source.dSrcFps, 15.0);
       EXPECT_EQ(c.camera.pOutFormat->nFourCC, FOURCC_YUY2);
       EXPECT_EQ(c.camera.nOutWidth, 160);
       EXPECT_EQ(c.camera.nOutHeight, 120);
       EXPECT_EQ(c.camera.dPullFps, 7.0);
       // The word "none" is read as an empty path, not as a file name.
       EXPECT_EQ(c.camera.snapshotPath, "");
     }},
    {"PlayerModeReadsSourceAndOwnOptions",
     {"player", "--format", "MJPG", "--windows", "3", "--window-size", "100x50", "--seconds", "2",
      "--snapshot", "s.png", "--window-shot", "w.png"},
     0,
     [](const HostCommand& c) {
       EXPECT_EQ(c.source.pSrcFormat->nFourCC, FOURCC_MJPG);
       EXPECT_EQ(c.player.nWindows, 3);
       EXPECT_EQ(c.player.nWinWidth, 100);
       EXPECT_EQ(c.player.nWinHeight, 50);
       EXPECT_EQ(c.player.dSeconds, 2.0);
       EXPECT_EQ(c.player.snapshotPath, "s.png");
       EXPECT_EQ(c.player.windowShotPath, "w.png");
     }},
    {"CameraWithDeviceFormatAndList",
     {"player", "--camera", "/dev/video3", "--format", "YUYV", "--size", "640x480", "--list"}, 0,
     [](const HostCommand& c) {
       EXPECT_TRUE(c.source.bCamera);
       EXPECT_TRUE(c.source.bList);
       EXPECT_EQ(c.source.cameraPath, "/dev/video3");
       // With --camera, the --format code is expected in the camera request as a V4L2 pixel
       // format, and --size and --fps land there too.
       EXPECT_EQ(c.source.cameraRequest.pixelformat, (uint32_t)V4L2_PIX_FMT_YUYV);
       EXPECT_EQ(c.source.cameraRequest.width, 640u);
       EXPECT_EQ(c.source.cameraRequest.height, 480u);
     }},
    {"CameraWithoutDeviceTakesTheFirst", {"--camera", "--fps", "60"}, 0,
     [](const HostCommand& c) {
       EXPECT_TRUE(c.source.bCamera);
       // The word after --camera is another option, so it must not be taken as the device path;
       // the path stays empty.
       EXPECT_EQ(c.source.cameraPath, "");
       EXPECT_EQ(c.source.cameraRequest.fps, 60.0);
     }},
    {"FileImpliesTheFileSource", {"player", "--file", "clip.mkv", "--file-format", "YUY2"}, 0,
     [](const HostCommand& c) {
       // No --source option is given: --file alone has to select the file source.
       EXPECT_TRUE(c.source.bFileSource);
       EXPECT_EQ(c.source.filePath, "clip.mkv");
       EXPECT_EQ(c.source.pFileFormat->nFourCC, FOURCC_YUY2);
     }},
    {"HelpInTheCameraMode", {"--help"}, 1, nullptr},
    {"HelpInThePlayerMode", {"player", "-h"}, 1, nullptr},
    {"PlayerOptionRefusedInTheCameraMode", {"--windows", "2"}, 2, nullptr},
    {"CameraOptionRefusedInThePlayerMode", {"player", "--out-size", "1x1"}, 2, nullptr},
    {"UnknownOption", {"--frobnicate", "1"}, 2, nullptr},
    {"MissingValue", {"--seconds"}, 2, nullptr},
    {"BadSize", {"--size", "640"}, 2, nullptr},
    {"TooManyWindows", {"player", "--windows", "17"}, 2, nullptr},
    {"UnknownPatternCode", {"--format", "XXXX"}, 2, nullptr},
    {"CodeThatNoCameraGives", {"--camera", "--format", "BGRA"}, 2, nullptr},
    {"CodedOutputRefused", {"--out-format", "MJPG"}, 2, nullptr},
    {"CameraAndFileExcludeEachOther", {"--camera", "--file", "clip.mkv"}, 2, nullptr},
    {"FileSourceNeedsAFile", {"player", "--source", "file"}, 2, nullptr},
};

class HostCommandLineTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(HostCommandLineTest, ParsesBothModes) {
  const CommandCase& k = GetParam();
  HostCommand command;
  // A wrong code ends the test here, so check never reads a command from a failed parse.
  ASSERT_EQ(Parse(k.args, &command), k.rc);
  // Calling an empty std::function would throw, hence the test for rows with nullptr.
  if (k.check) k.check(command);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostCommandLineTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                           // The row's name becomes the test's suffix, so googletest needs it
                           // unique and made of letters, digits or underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
