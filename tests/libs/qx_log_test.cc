// The log sink: printf-style wide formatting, the capture hook, and (in fresh processes, since
// its settings are read once) the level threshold, file output and the line format.
#include <time.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_source.h"
#include "fakes/log_capture.h"
#include "fixtures/subprocess.h"
#include "qx_log/qx_log.h"

namespace {

// Every conversion that the components use, as the hook receives it; the result is the
// message's length.
TEST(QxLogTest, FormatsTheConversionsInUse) {
  struct Case {
    const char* name;
    std::function<int()> log;
    std::wstring expected;
  };
  const std::wstring longText(3000, L'x');
  const Case kCases[] = {
      {"%d", [] { return QX_Log(L"Info: [Lumivex] %d %d %d", 0, -42, INT32_MIN); },
       L"Info: [Lumivex] 0 -42 -2147483648"},
      {"%lld", [] { return QX_Log(L"Warn: %lld %lld", (long long)INT64_MIN, 1LL << 40); },
       L"Warn: -9223372036854775808 1099511627776"},
      {"%ls", [] { return QX_Log(L"Error: [%ls] %ls", L"Capture-Camera", L"Caf\u00E9 \u2603"); },
       L"Error: [Capture-Camera] Caf\u00E9 \u2603"},
      // The form of %p is the C library's own.
#ifdef _WIN32
      {"%p", [] { return QX_Log(L"Info: %p", reinterpret_cast<void*>(0x12345678abcULL)); },
       L"Info: 0000012345678abc"},
#else
      {"%p", [] { return QX_Log(L"Info: %p", reinterpret_cast<void*>(0x12345678abcULL)); },
       L"Info: 0x12345678abc"},
#endif
      {"0x%08x",
       [] { return QX_Log(L"Info: 0x%08x 0x%08x 0x%08x", 0xABCu, 0xDEADBEEFu, 0x30000u); },
       L"Info: 0x00000abc 0xdeadbeef 0x00030000"},
      {"mixed",
       [] {
         return QX_Log(L"Info: [Color-Converter] Start %ls->%ls %dx%d 0x%08x", L"YUY2",
                       L"BGRA", 1920, 1080, 0x80004005u);
       },
       L"Info: [Color-Converter] Start YUY2->BGRA 1920x1080 0x80004005"},
      {"no conversion", [] { return QX_Log(L"IMAGE text\n"); }, L"IMAGE text\n"},
      {"longer than the first buffer", [&] { return QX_Log(L"Info: %ls.", longText.c_str()); },
       L"Info: " + longText + L"."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    EXPECT_EQ(c.log(), (int)c.expected.size());
    EXPECT_EQ(capture.Lines(), std::vector<std::wstring>{c.expected});
  }
}

TEST(QxLogTest, NullFormatIsRefused) {
  LogCapture capture;
  EXPECT_EQ(QX_Log(nullptr), -1);
  EXPECT_TRUE(capture.Lines().empty());
}

// The hook sees every message, whatever the threshold (the test programs run at "none"), and
// nothing once it is removed.
TEST(QxLogTest, CaptureHookSeesEveryLevel) {
  std::vector<std::wstring> seen;
  QX_LogCaptureFn fn = [](void* user, const wchar_t* m) {
    static_cast<std::vector<std::wstring>*>(user)->push_back(m);
  };
  QX_LogSetCapture(fn, &seen);
  QX_Log(L"Info: a");
  QX_Log(L"Warn: b");
  QX_Log(L"Error: c");
  QX_LogSetCapture(nullptr, nullptr);
  QX_Log(L"Error: after removal");
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"Info: a", L"Warn: b", L"Error: c"}));
}

// A hook may replace itself while it runs without waiting for its own return.
TEST(QxLogTest, HookMayRemoveItself) {
  int calls = 0;
  QX_LogCaptureFn fn = [](void* user, const wchar_t*) {
    ++*static_cast<int*>(user);
    QX_LogSetCapture(nullptr, nullptr);
  };
  QX_LogSetCapture(fn, &calls);
  QX_Log(L"Info: once");
  QX_Log(L"Info: twice");
  EXPECT_EQ(calls, 1);
}

// Removing the hook returns only after a call of it on another thread has returned, so the
// hook's data may be freed right after.
TEST(QxLogThreadTest, RemovalWaitsForRunningHook) {
  struct Gate {
    std::atomic<bool> inHook{false};
    std::atomic<bool> release{false};
  } gate;
  QX_LogCaptureFn fn = [](void* user, const wchar_t*) {
    auto* g = static_cast<Gate*>(user);
    g->inHook = true;
    while (!g->release.load()) std::this_thread::yield();
  };
  QX_LogSetCapture(fn, &gate);
  std::thread logger([] { QX_Log(L"Info: held in the hook"); });
  ASSERT_TRUE(WaitUntil([&] { return gate.inHook.load(); }));
  std::atomic<bool> removing{false}, removed{false};
  std::thread remover([&] {
    removing = true;
    QX_LogSetCapture(nullptr, nullptr);
    removed = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return removing.load(); }));
  // While the hook runs, removal must not return (a bounded look; a correct sink never does).
  EXPECT_FALSE(WaitUntil([&] { return removed.load(); }, 100));
  gate.release = true;
  EXPECT_TRUE(WaitUntil([&] { return removed.load(); }));
  logger.join();
  remover.join();
}

// Messages logged from several threads at once reach the hook whole, each exactly once.
TEST(QxLogThreadTest, ConcurrentMessagesStayWhole) {
  LogCapture capture;
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < kLines; ++k) QX_Log(L"Info: [Test] thread %d line %d", t, k);
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::wstring> lines = capture.Lines();
  ASSERT_EQ(lines.size(), (size_t)kThreads * kLines);
  std::set<std::wstring> unique(lines.begin(), lines.end());
  EXPECT_EQ(unique.size(), lines.size());
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kLines; ++k)
      EXPECT_EQ(unique.count(L"Info: [Test] thread " + std::to_wstring(t) + L" line " +
                             std::to_wstring(k)),
                1u);
}

// The messages the probe's "log" command writes, by level.
const std::vector<std::string> kInfo = {"Info: [Probe] info line 1",
                                        "IMAGE text without level"};
const std::vector<std::string> kWarn = {"Warn: [Probe] warn line 2"};
const std::vector<std::string> kError = {"Error: [Probe] error line 3"};
constexpr int kThreadLines = 4 * 25;  // Info lines from the probe's threads

struct OutputCase {
  const char* name;
  const char* level;      // QX_LOG_LEVEL; null = not set
  const char* setLevel;   // QX_LogSetLevel argument; null = not called
  bool toFile;            // QX_LOG_FILE set
  bool info, warn, error; // which levels must be written
};

// The sink's settings choose the threshold and the destination; every line carries a time
// stamp and the id of the thread that logged it, one line per call.
#ifdef _WIN32
TEST(QxLogProcessTest, ThresholdDestinationAndLineFormat) {
  GTEST_SKIP() << "skipped on Windows: it runs the POSIX probe process (posix_spawn)";
}
#else
TEST(QxLogProcessTest, ThresholdDestinationAndLineFormat) {
  const OutputCase kCases[] = {
      {"defaults", nullptr, nullptr, false, true, true, true},
      {"info", "info", nullptr, false, true, true, true},
      {"warn", "warn", nullptr, false, false, true, true},
      {"error", "error", nullptr, false, false, false, true},
      {"none", "none", nullptr, false, false, false, false},
      {"set level overrides the setting", "warn", "3", false, false, false, true},
      {"set level lowers the threshold", "none", "1", false, true, true, true},
      {"file", nullptr, nullptr, true, true, true, true},
      {"file at warn", "warn", nullptr, true, false, true, true},
  };
  const std::string probe = lvxtest::BinDirectory() + "/lvx_probe";
  for (const OutputCase& c : kCases) {
    SCOPED_TRACE(c.name);
    lvxtest::TempDir dir;
    const std::string logFile = dir / "sink.log";
    const std::string before = "an earlier line\n";
    lvxtest::ProcessOptions opt;
    opt.argv = {probe};
    if (c.setLevel) opt.argv.insert(opt.argv.end(), {"--set-level", c.setLevel});
    opt.argv.push_back("log");
    if (c.level) opt.setEnv.push_back(std::string("QX_LOG_LEVEL=") + c.level);
    else opt.unsetEnv.push_back("QX_LOG_LEVEL");
    if (c.toFile) {
      {
        std::ofstream f(logFile);
        f << before;
      }
      opt.setEnv.push_back("QX_LOG_FILE=" + logFile);
    } else {
      opt.unsetEnv.push_back("QX_LOG_FILE");
    }
    const time_t started = time(nullptr);
    lvxtest::ProcessResult r = lvxtest::RunProcess(probe, opt);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    std::string text = r.err;
    if (c.toFile) {
      EXPECT_TRUE(lvxtest::ParseLogLines(r.err).empty()) << r.err;
      text = lvxtest::ReadFile(logFile);
      ASSERT_EQ(text.compare(0, before.size(), before), 0) << "the file is appended to";
      text = text.substr(before.size());
    }
    // Every line of the output is a log line.
    const std::vector<std::string> raw = lvxtest::SplitLines(text);
    const std::vector<lvxtest::LogLine> lines = lvxtest::ParseLogLines(text);
    EXPECT_EQ(lines.size(), raw.size()) << text;

    std::multiset<std::string> expected;
    if (c.info) expected.insert(kInfo.begin(), kInfo.end());
    if (c.warn) expected.insert(kWarn.begin(), kWarn.end());
    if (c.error) expected.insert(kError.begin(), kError.end());
    std::multiset<std::string> plain;
    std::map<unsigned long, int> threadLines;
    for (const lvxtest::LogLine& l : lines) {
      unsigned long id = 0;
      int k = 0;
      if (sscanf(l.message.c_str(), "Info: [Probe] thread %lu line %d", &id, &k) == 2) {
        EXPECT_EQ(l.threadId, id) << "the line names the thread that logged it";
        ++threadLines[id];
      } else {
        plain.insert(l.message);
      }
      // The time stamp is the local time of the run.
      struct tm tmv = {};
      ASSERT_NE(strptime(l.stamp.c_str(), "%Y-%m-%d %H:%M:%S", &tmv), nullptr) << l.stamp;
      tmv.tm_isdst = -1;
      const time_t stamp = mktime(&tmv);
      EXPECT_GE(stamp, started - 1);
      EXPECT_LE(stamp, time(nullptr) + 1);
    }
    EXPECT_EQ(plain, expected);
    if (c.info) {
      EXPECT_EQ(threadLines.size(), 4u);
      int total = 0;
      for (const auto& kv : threadLines) total += kv.second;
      EXPECT_EQ(total, kThreadLines);
    } else {
      EXPECT_TRUE(threadLines.empty());
    }
  }
}
#endif
}  // namespace
