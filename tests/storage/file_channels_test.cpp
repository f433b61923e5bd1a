#include "storage/file_channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "runtime/program.h"
#include "storage/storage_state.h"
#include "tests/runtime/child_process.h"
#include "tests/storage/storage_test_util.h"
#include "tests/test_support/file_size_limit.h"
#include "tests/test_support/program_launch.h"

namespace file_channels_test {

namespace {

using namespace storage_test;

class Channels : public ::testing::Test {
 protected:
  void TearDown() override { CloseAllChannelsAtExit(); }

  // Writes through channel 0 and returns the file's bytes.
  template <typename Put>
  std::string Written(Put put) {
    const std::string path = dir / "out.bin";
    EXPECT_EQ(ChannelOpen(0, Text(path), 0), 1.0);
    put();
    ChannelClose(0);
    return ReadFile(path);
  }
  void OpenForReading(const std::string& bytes, double channel = 1) {
    const std::string path = dir / "in.bin";
    WriteFile(path, bytes);
    ASSERT_EQ(ChannelOpen(channel, Text(path), 1), 1.0);
  }

  TempDir dir;
};

TEST_F(Channels, NumbersAreWrittenLittleEndianAndReadBack) {
  struct Case {
    const char* what;
    void (*put)(double, double);
    double (*get)(double, double&);
    double value;
    std::string bytes;
    double readBack;
  };
  const std::vector<Case> cases = {
      {"32-bit", ChannelPut32, ChannelGet32, 70000, Bytes({0x70, 0x11, 0x01, 0x00}), 70000},
      {"32-bit negative is 0", ChannelPut32, ChannelGet32, -1, Bytes({0, 0, 0, 0}), 0},
      {"32-bit saturates", ChannelPut32, ChannelGet32, 5e9, Bytes({0xFF, 0xFF, 0xFF, 0xFF}),
       4294967295.0},
      {"32-bit truncates", ChannelPut32, ChannelGet32, 2.9, Bytes({2, 0, 0, 0}), 2},
      {"16-bit all ones", ChannelPut16, ChannelGet16, 65535, Bytes({0xFF, 0xFF}), 65535},
      {"16-bit keeps the low bits", ChannelPut16, ChannelGet16, 70000, Bytes({0x70, 0x11}), 0x1170},
      {"byte", ChannelPutByte, ChannelGetByte, 200, Bytes({200}), 200},
      {"byte keeps the low bits", ChannelPutByte, ChannelGetByte, 300, Bytes({44}), 44},
      {"byte negative is 0", ChannelPutByte, ChannelGetByte, -1, Bytes({0}), 0},
      // The console's memory order: high-order word first, each word little-endian.
      {"double 1.0", ChannelPutDouble, ChannelGetDouble, 1.0, Bytes({0, 0, 0xF0, 0x3F, 0, 0, 0, 0}),
       1.0},
      {"double -2.5", ChannelPutDouble, ChannelGetDouble, -2.5,
       Bytes({0, 0, 0x04, 0xC0, 0, 0, 0, 0}), -2.5},
      {"double 1/3", ChannelPutDouble, ChannelGetDouble, 1.0 / 3,
       Bytes({0x55, 0x55, 0xD5, 0x3F, 0x55, 0x55, 0x55, 0x55}), 1.0 / 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Written([&] { c.put(0, c.value); }), c.bytes) << c.what;
    OpenForReading(c.bytes);
    double variable = -7;
    EXPECT_EQ(c.get(1, variable), c.readBack) << c.what;
    EXPECT_EQ(variable, c.readBack) << c.what;
    EXPECT_EQ(ChannelAtEnd(1), 1.0) << c.what;
  }
}

TEST_F(Channels, DoublesKeepEveryBit) {
  for (double v : {0.0, -0.0, 5e-324, -1e308, std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    const std::string bytes = Written([&] { ChannelPutDouble(0, v); });
    OpenForReading(bytes);
    double back = 0;
    ChannelGetDouble(1, back);
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << v;
  }
}

TEST_F(Channels, TextsAndLines) {
  EXPECT_EQ(Written([] {
              ChannelPutText(0, EngineString());
              ChannelPutText(0, Text("ab"));
              ChannelPutLine(0, Text("cd"));
              ChannelPutLine(0, EngineString());
              ChannelPutNumberLine(0, 2.5);
              ChannelPutNumberLine(0, 0.5);
            }),
            "abcd\r\n\r\n2.5\r\n.5\r\n");
}

TEST_F(Channels, LinesAsTheLineReaderCutsThem) {
  const std::string l63(63, 'x');
  const std::string l1023(1023, 'y');
  const std::string l1500(1500, 'z');
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> lines;  // every line the file gives before its end
  };
  const std::vector<Case> cases = {
      {"CR LF and a last line without end", "ab\r\ncd", {"ab", "cd"}},
      {"bare LF, empty lines", "a\n\nb\n", {"a", "", "b"}},
      {"CR on the 64-byte boundary", l63 + "\r\nnext\r\n", {l63, "next"}},
      {"long line in two pieces", l1500 + "\n", {l1500.substr(0, 1024), l1500.substr(1024)}},
      // The 1024-byte limit falls between CR and LF: the CR stays and the LF gives an empty line.
      {"1023 characters and CR LF", l1023 + "\r\n", {l1023 + "\r", ""}},
      {"zero byte ends the text", Bytes({'a', 0, 'b', '\n', 'c'}), {"a", "c"}},
      {"lone CR is no line end", "a\rb\n", {"a\rb"}},
  };
  for (const Case& c : cases) {
    OpenForReading(c.file);
    for (const std::string& expected : c.lines) {
      EngineString line;
      const EngineString result = ChannelGetLine(1, line);
      EXPECT_EQ(std::string(line.Text()), expected) << c.what;
      EXPECT_EQ(std::string(result.Text()), expected) << c.what;
    }
    EXPECT_EQ(ChannelAtEnd(1), 1.0) << c.what;
    EXPECT_EQ(FileChannels[1].position, FileChannels[1].size) << c.what;
  }
}

TEST_F(Channels, NumberLines) {
  OpenForReading("2.5\r\nabc\r\n-1e3\r\n");
  double v = 9;
  EXPECT_EQ(ChannelGetNumberLine(1, v), 2.5);
  EXPECT_EQ(ChannelGetNumberLine(1, v), 0.0);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(ChannelGetNumberLine(1, v), -1000.0);
}

TEST_F(Channels, GetBytesEndsAtAZeroButCountsAll) {
  OpenForReading(Bytes({'a', 'b', 'c', 0, 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'}));
  EngineString text;
  EXPECT_STREQ(ChannelGetBytes(1, text, 10).Text(), "abc");
  EXPECT_EQ(text.Length(), 3u);
  EXPECT_EQ(FileChannels[1].position, 10u);
  EXPECT_EQ(ChannelAtEnd(1), 0.0);
  // A count of 0 or less never looks at the channel, not even at its number.
  EXPECT_STREQ(ChannelGetBytes(99, text, 0).Text(), "");
  EXPECT_STREQ(ChannelGetBytes(-5, text, -3).Text(), "");
  EXPECT_STREQ(ChannelGetBytes(1, text, 2).Text(), "jk");
  EXPECT_EQ(ChannelAtEnd(1), 1.0);
}

TEST_F(Channels, OpenCloseAndAtEnd) {
  const std::string path = dir / "old.bin";
  WriteFile(path, "old contents");
  ASSERT_EQ(ChannelOpen(2, Text(path), 0), 1.0);
  EXPECT_EQ(ChannelAtEnd(2), 1.0);  // a channel open for writing
  ChannelClose(2);
  EXPECT_EQ(ReadFile(path), "");    // emptied though nothing was put
  EXPECT_EQ(ChannelAtEnd(2), 1.0);  // closed: 0 of 0
  EXPECT_EQ(ChannelOpen(2, Text(dir / "missing.bin"), 1), 0.0);
  EXPECT_EQ(ChannelOpen(2, Text(dir.path()), 1), 0.0);  // a folder is no file
  EXPECT_EQ(FileChannels[2].file, nullptr);
  // Reopening a channel closes its previous file first.
  ASSERT_EQ(ChannelOpen(3, Text(dir / "a.bin"), 0), 1.0);
  ChannelPutByte(3, 1);
  ASSERT_EQ(ChannelOpen(3, Text(dir / "b.bin"), 0), 1.0);
  EXPECT_EQ(ReadFile(dir / "a.bin"), Bytes({1}));
}

using ChannelsDeathTest = Channels;

TEST_F(ChannelsDeathTest, ErrorsEndTheProgramWithTheirCode) {
  // Forked where the statement stands: a re-run of the whole test in a fresh process would make a
  // temporary folder that its exit never removes. The children share the file's offset, so each
  // reading statement opens the file afresh.
  GTEST_FLAG_SET(death_test_style, "fast");
  OpenForReading("ab\r\ncd");
  const EngineString input = Text(dir / "in.bin");
  EXPECT_EXIT(ChannelAtEnd(8), testing::ExitedWithCode(7), "");
  EXPECT_EXIT(ChannelOpen(-1, Text("x"), 1), testing::ExitedWithCode(7), "");
  EXPECT_EXIT(ChannelPutByte(4, 1), testing::ExitedWithCode(3), "");  // closed
  EXPECT_EXIT(ChannelPutText(4, EngineString()), testing::ExitedWithCode(3), "");
  EXPECT_EXIT(ChannelPutByte(1, 1), testing::ExitedWithCode(3), "");  // open for reading
  EXPECT_EXIT(
      {
        ChannelOpen(1, input, 1);
        double v;
        ChannelGet32(1, v);
        ChannelGet32(1, v);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        ChannelOpen(1, input, 1);
        EngineString line;
        ChannelGetLine(1, line);
        ChannelGetLine(1, line);
        ChannelGetLine(1, line);
      },
      testing::ExitedWithCode(3), "");
  // A count beyond the file fails without a buffer of that size.
  EXPECT_EXIT(
      {
        ChannelOpen(1, input, 1);
        EngineString text;
        ChannelGetBytes(1, text, 2147483647.0);
      },
      testing::ExitedWithCode(3), "");
}

// Bytes a put left buffered can still fail when the channel is closed (a full disk, a file size
// limit): that is a failed write too. Where the program is already ending, the error is recorded
// for the end report and the exit status instead of a second end.
TEST_F(Channels, BytesThatCannotBeWrittenAtTheCloseAreError3) {
  const std::string path = dir / "save.bin";
  struct Case {
    const char* what;
    void (*close)(const std::string& path);
    int status;
    const char* out;  // expected in the output
  };
  const Case cases[] = {
      {"close", [](const std::string&) { ChannelClose(0); }, 3, "shutdown"},
      {"reopen", [](const std::string& p) { ChannelOpen(0, Text(p + ".next"), 0); }, 3, "shutdown"},
      {"end command with the channel open", [](const std::string&) { EndCommand(); }, 3,
       "-End On Line\n3\n"},
      {"main procedure returns", [](const std::string&) { EndProgramAfterMain(); }, 3,
       "-End On Line\n3\n"},
      {"at exit", [](const std::string&) { CloseAllChannelsAtExit(); }, 0, "[error 3]"},
  };
  for (const Case& c : cases) {
    const ChildResult r = RunInChild([&] {
      // The engine's shutdown writes back what the storage holds, before the report.
      SetEngineShutdownHook([] {
        std::puts("shutdown");
        FlushStorageAtEnd();
      });
      DebugReportFlag = 1;
      ErrorCode = 0;
      ChannelOpen(0, Text(path), 0);
      ChannelPutLine(0, Text(std::string(100, 'x')));  // buffered: the put itself succeeds
      test_support::ScopedFileSizeLimit full(10);
      if (!full.ok()) std::puts("[no limit]");
      c.close(path);
      std::printf("[error %g]\n", ErrorCode);
    });
    EXPECT_EQ(r.exitCode, c.status) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.find("[no limit]"), std::string::npos) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(r.out.find("[error"), std::string::npos) << c.what << ": carried on";
    }
  }
}

// The death tests, run again in a process of their own with a temporary directory of their own:
// afterwards that directory is as empty as before.
TEST(ChannelsCleanup, DeathTestsLeaveNothingBehind) {
  TempDir tmp;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const ChildResult r = RunInChild([&] {
    setenv("TMPDIR", tmp.path().c_str(), 1);
    test_support::ExecProgram(self, {self, "--gtest_filter=ChannelsDeathTest.*"});
    _exit(127);
  });
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

}  // namespace

}  // namespace file_channels_test
