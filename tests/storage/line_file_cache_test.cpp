/*
 * Tests a cache that keeps one line file at a time: lines are read and set by a number cut toward
 * zero, and only slots 0 to 255 of at most 1024 bytes each are held. Numbers out of range give
 * "NO_DATA" with error 7. A missing file gives "NO_FILE" with error 3. A changed file is written
 * back with CRLF endings when another name is used or the cache is switched to null.
 */
#include "storage/line_file_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/program.h"
#include "storage/media_container.h"
#include "tests/storage/storage_test_util.h"

namespace line_file_cache_test {

namespace {

using namespace storage_test;

// Joins count numbered lines, each ended by end; for example 2 with "\n" gives "line0\nline1\n".
std::string NumberedLines(int count, const char* end) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "line" + std::to_string(i) + end;
  return s;
}

class LineFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Error codes and cache state are globals, so each test starts and ends with them cleared.
    ErrorCode = 0;
    CreatePackSlots(EngineString());
    SetExtractDirectory(dir.path().c_str());
  }
  void TearDown() override {
    // Clearing dirty first stops teardown from writing a test's unsaved changes back to its file.
    LineFileCache.dirty = 0;
    SwitchLineFile(nullptr);
    ReleasePackSlots();
    ErrorCode = 0;
  }
  // The line number is a double, so tests can pass fractions and negatives.
  std::string Get(const std::string& file, double n) { return GetLineText(Text(file), n).Text(); }
  void Set(const std::string& file, double n, const std::string& text) {
    SetLineText(Text(file), n, Text(text));
  }

  TempDir dir;
  std::string a = dir / "a.txt";
  std::string b = dir / "b.txt";
};

TEST_F(LineFiles, ReadsLinesAndAnswersForMissingOnes) {
  WriteFile(a, "one\r\ntwo\nthree");
  EXPECT_EQ(Get(a, 0), "one");
  // 1.9 is cut to 1.
  EXPECT_EQ(Get(a, 1.9), "two");
  EXPECT_EQ(Get(a, 2), "three");
  // highest is the last line index read: three lines give 2.
  EXPECT_EQ(LineFileCache.highest, 2);
  // A line inside the slot range but past the file's end is empty; that is not an error.
  EXPECT_EQ(Get(a, 3), "NO_DATA");
  EXPECT_EQ(ErrorCode, 0.0);
  for (double n : {300.0, -1.0, 256.0}) {
    ErrorCode = 0;
    EXPECT_EQ(Get(a, n), "NO_DATA") << n;
    EXPECT_EQ(ErrorCode, 7.0) << n;  // recorded, and the program goes on
  }
}

TEST_F(LineFiles, TrailingControlBytesAreTrimmedOnRead) {
  WriteFile(a, std::string("x \t\r\n") + "\t\n");
  EXPECT_EQ(Get(a, 0), "x ");
  EXPECT_EQ(Get(a, 1), "NO_DATA");
}

TEST_F(LineFiles, ChangesAreWrittenBackWhenAnotherFileIsNamed) {
  WriteFile(a, "one\r\ntwo\r\nthree\r\n");
  WriteFile(b, "b0\n");
  Set(a, 5, "six");
  EXPECT_EQ(Get(b, 0), "b0");
  EXPECT_EQ(ReadFile(a), "one\r\ntwo\r\nthree\r\n\r\n\r\nsix\r\n");
  // An unchanged file is not rewritten.
  WriteFile(b, "b0\n");
  EXPECT_EQ(Get(a, 0), "one");
  EXPECT_EQ(ReadFile(b), "b0\n");
}

TEST_F(LineFiles, OnlyTheFirst256LinesAreKept) {
  WriteFile(a, NumberedLines(300, "\n"));
  EXPECT_EQ(Get(a, 255), "line255");
  EXPECT_EQ(LineFileCache.highest, 255);
  Set(a, 0, "first");
  SwitchLineFile(nullptr);
  EXPECT_EQ(ReadFile(a),
            "first\r\n" + NumberedLines(256, "\r\n").substr(std::string("line0\r\n").size()));
}

TEST_F(LineFiles, NamesAreComparedExactly) {
  WriteFile(a, "old\n");
  Set(a, 0, "new");
  // Another spelling of the same file is another name: the cached one is written back first and the
  // file read again.
  EXPECT_EQ(Get(dir / "A.TXT", 0), "new");
  EXPECT_EQ(ReadFile(a), "new\r\n");
}

TEST_F(LineFiles, Numbers) {
  WriteFile(a, "abc\n");
  SetLineNumber(Text(a), 1, 2.5);
  SetLineNumber(Text(a), 2, 1e10);
  // A number is stored as its text, so 2.5 reads back as "2.5".
  EXPECT_EQ(Get(a, 1), "2.5");
  EXPECT_EQ(GetLineNumber(Text(a), 1), 2.5);
  EXPECT_EQ(GetLineNumber(Text(a), 2), 1e10);
  EXPECT_EQ(GetLineNumber(Text(a), 0), 0.0);
  EXPECT_EQ(GetLineNumber(Text(a), 9), 0.0);
  EXPECT_EQ(GetLineNumber(Text(a), 999), 0.0);
}

TEST_F(LineFiles, AMissingFileIsRecordedOnceThenCreatedBySetting) {
  const std::string fresh = dir / "new.txt";
  EXPECT_EQ(Get(fresh, 0), "NO_FILE");
  EXPECT_EQ(ErrorCode, 3.0);
  ErrorCode = 0;
  EXPECT_EQ(Get(fresh, 0), "NO_DATA");  // cached, empty: not tried again
  EXPECT_EQ(ErrorCode, 0.0);
  Set(fresh, 1, "x");
  SwitchLineFile(nullptr);
  EXPECT_EQ(ReadFile(fresh), "\r\nx\r\n");
  // A setter out of range records 7 and changes nothing.
  Set(fresh, 256, "y");
  EXPECT_EQ(ErrorCode, 7.0);
  EXPECT_EQ(LineFileCache.dirty, 0);
}

TEST_F(LineFiles, FullLinesStayInsideTheirSlots) {
  const std::string full(1024, 'f');
  // A 1024-byte line fills slot 0; its LF alone makes the empty line 1. Slot 255 is full too.
  std::string text = full + "\n";
  for (int i = 2; i < 255; ++i) text += "x\n";
  text += full + "\n";
  WriteFile(a, text);
  EXPECT_TRUE(Get(a, 0) == full);
  EXPECT_EQ(Get(a, 1), "NO_DATA");
  EXPECT_EQ(Get(a, 254), "x");
  EXPECT_TRUE(Get(a, 255) == full);
  Set(a, 1, std::string(2000, 's'));  // a longer text keeps what a slot holds
  EXPECT_TRUE(Get(a, 1) == std::string(1024, 's'));
  SwitchLineFile(nullptr);
  std::string expected = full + "\r\n" + std::string(1024, 's') + "\r\n";
  for (int i = 2; i < 255; ++i) expected += "x\r\n";
  expected += full + "\r\n";
  const std::string written = ReadFile(a);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  // A line over 1024 bytes reads as two.
  WriteFile(b, std::string(1500, 'g') + "\nz\n");
  EXPECT_TRUE(Get(b, 0) == std::string(1024, 'g'));
  // The remaining 1500 - 1024 = 476 bytes fill the next slot.
  EXPECT_TRUE(Get(b, 1) == std::string(476, 'g'));
  EXPECT_EQ(Get(b, 2), "z");
}

TEST_F(LineFiles, AFileFromTheContainerIsWrittenBackAsAPlainFile) {
  const std::string text = "packed\n";
  ASSERT_TRUE(UseOneEntryContainer(dir, "scores.txt", text));
  const std::string plain = dir / "scores.txt";
  // The file exists only inside the container and is found through its plain path; the write-back
  // creates scores.txt on disk.
  EXPECT_EQ(Get(plain, 0), "packed");
  Set(plain, 1, "mine");
  SwitchLineFile(nullptr);
  EXPECT_EQ(ReadFile(plain), "packed\r\nmine\r\n");
}

}  // namespace

}  // namespace line_file_cache_test
