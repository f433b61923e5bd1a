#include "storage/file_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/storage/storage_test_util.h"

namespace {

using namespace storage_test;

std::string ReadStream(std::FILE* f) {
  std::string s;
  int c;
  while ((c = std::fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
  return s;
}

class FopenCase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "MEDIA");
    std::filesystem::create_directory(dir / "gfx");
    WriteFile(dir / "MEDIA/FONT.BMP", "font");
    WriteFile(dir / "Font.bmp", "plain font");
    WriteFile(dir / "SAVE.DAT", "saved game");
  }
  TempDir dir;
};

TEST_F(FopenCase, OpensTheEntryWhatEverItsCase) {
  struct Case {
    const char* request;  // relative to the temporary folder
    const char* mode;
    const char* expect;   // content read back, or null when no stream is expected
  };
  const std::vector<Case> cases = {
      {"MEDIA/font.bmp", "rb", "font"},        // only the last component differs
      {"MEDIA/FONT.BMP", "rb", "font"},        // exact
      {"media/FONT.BMP", "rb", nullptr},       // a directory must be spelled right
      {"MEDIA/missing.bmp", "rb", nullptr},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.request;
    std::FILE* f = fopen_case(path.c_str(), c.mode);
    if (c.expect == nullptr) {
      EXPECT_EQ(f, nullptr) << c.request;
      if (f != nullptr) std::fclose(f);
      continue;
    }
    ASSERT_NE(f, nullptr) << c.request;
    EXPECT_EQ(ReadStream(f), c.expect) << c.request;
    std::fclose(f);
  }
}

TEST_F(FopenCase, TraceLinesOfAMatchAndOfAnUnreadableDirectory) {
  const std::string hit = dir / "MEDIA/font.bmp";
  testing::internal::CaptureStdout();
  std::FILE* f = fopen_case(hit.c_str(), "rb");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(out, "fopen(\"" + hit + "\", \"rb\") failed. Mode is rb\n"
                 "internal error: relative pathname and non-matching case sensitivity\n"
                 "can open(\"" + dir.path() + "/MEDIA/FONT.BMP\", \"rb\") luckily\n");

  const std::string miss = dir / "media/FONT.BMP";
  testing::internal::CaptureStdout();
  EXPECT_EQ(fopen_case(miss.c_str(), "rb"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "fopen(\"" + miss + "\", \"rb\") failed. Mode is rb\n"
            "internal error: relative pathname and non-matching case sensitivity\n"
            "cannot read directory " + dir.path() + "/media - watch case sensitivity for directory names!\n"
            "fopen_case - bailing out\n");
}

TEST_F(FopenCase, NameWithoutSlashSearchesTheWorkingDirectory) {
  ScopedChdir here(dir.path());
  testing::internal::CaptureStdout();
  std::FILE* f = fopen_case("font.bmp", "rb");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadStream(f), "plain font");
  std::fclose(f);
  EXPECT_EQ(out.find("internal error"), std::string::npos);
}

TEST_F(FopenCase, WriteAndAppendModes) {
  const std::string fresh = dir / "save.txt";
  testing::internal::CaptureStdout();
  std::FILE* f = fopen_case(fresh.c_str(), "wb");
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(Exists(fresh));
  EXPECT_NE(out.find("fopen_case - bailing out\nok, write mode - simply fopen now (1)\n"), std::string::npos);

  // A case alias is opened and truncated; no second file appears.
  f = fopen_case((dir / "save.dat").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(ReadFile(dir / "SAVE.DAT"), "");
  EXPECT_FALSE(Exists(dir / "save.dat"));

  EXPECT_EQ(fopen_case((dir / "absent.bin").c_str(), "rb"), nullptr);
  f = fopen_case((dir / "absent.log").c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(Exists(dir / "absent.log"));

  // A directory matches by name but cannot be opened for writing.
  EXPECT_EQ(fopen_case((dir / "GFX").c_str(), "wb"), nullptr);
}

TEST_F(FopenCase, OpenReadMeasuresRegularFilesOnly) {
  FileHandle h;
  WriteFile(dir / "empty.bin", "");
  ASSERT_TRUE(h.OpenRead((dir / "empty.bin").c_str()));
  EXPECT_EQ(h.size, 0u);
  EXPECT_EQ(h.position, 0u);

  const std::string big = dir / "big.bin";
  std::filesystem::resize_file((WriteFile(big, ""), big), 5000000);
  ASSERT_TRUE(h.OpenRead((dir / "BIG.BIN").c_str()));  // reopening closes the first stream
  EXPECT_EQ(h.size, 5000000u);

  // On Linux a directory opens as a stream; it is no file to read.
  EXPECT_FALSE(h.OpenRead((dir / "gfx").c_str()));
  EXPECT_FALSE(h.OpenRead(dir.path().c_str()));
  EXPECT_EQ(h.file, nullptr);
  EXPECT_EQ(h.size, 0u);
}

TEST_F(FopenCase, OpenWriteDeletesFirstAndReportsFailure) {
  FileHandle h;
  WriteFile(dir / "old.txt", "old contents");
  ASSERT_TRUE(h.OpenWrite((dir / "old.txt").c_str()));
  std::fputs("new", h.file);
  h.Close();
  EXPECT_EQ(ReadFile(dir / "old.txt"), "new");
  EXPECT_EQ(h.file, nullptr);

  const std::string nowhere = dir / "no/such/folder/x.txt";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(h.OpenWrite(nowhere.c_str()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("can't write to file: " + nowhere + "\n"), std::string::npos);
}

}  // namespace
