#include "storage/file_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/file_channels.h"
#include "storage/file_commands.h"
#include "storage/ini_document.h"
#include "storage/line_file_cache.h"
#include "storage/media_container.h"
#include "tests/runtime/child_process.h"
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

// A named pipe stands where a file is looked for. Every reader must pass it by at once: opening a
// pipe for reading waits for a writer that never comes. Run in a child with an alarm, so a reader
// that blocks shows as a killed child, not a hung suite.
TEST_F(FopenCase, PipesAreNeverOpenedAndNothingWaits) {
  const std::string fifo = dir / "pipe.dat";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "card");
  const ChildResult r = RunInChild([&] {
    alarm(20);
    SetExtractDirectory((dir / "card").c_str());
    FileHandle h;
    std::printf("[read %d]\n", h.OpenRead(fifo.c_str()) ? 1 : 0);
    std::printf("[case %d]\n", fopen_case((dir / "PIPE.DAT").c_str(), "rb") != nullptr ? 1 : 0);
    std::printf("[update %d]\n", fopen_case(fifo.c_str(), "r+b") != nullptr ? 1 : 0);
    std::printf("[exists %g]\n", FileExists(Text(fifo)));
    PackSlot slot;
    slot.containerPath = Text(dir / "Media.tkb");
    EngineString path;
    std::printf("[media %d]\n", ResolveMediaPath(&slot, Text(fifo), path));
    PackSlot pipeContainer;
    pipeContainer.containerPath = Text(fifo);
    std::printf("[container %d]\n", ResolveMediaPath(&pipeContainer, Text("absent.png"), path));
    LoadIniDocument(Text(fifo));
    std::printf("[ini '%s']\n", ReadIniValue(Text("a"), Text("b")).Text());
    std::printf("[line '%s']\n", GetLineText(Text(fifo), 0).Text());
    std::printf("[channel %g]\n", ChannelOpen(0, Text(fifo), 1));
    std::printf("[write %d]\n", h.OpenWrite(fifo.c_str()) ? 1 : 0);
    std::fflush(stdout);
  });
  EXPECT_EQ(r.signal, 0) << "a reader waited on the pipe";
  for (const char* line : {"[read 0]", "[case 0]", "[update 0]", "[exists 0]", "[media 0]", "[container 0]",
                           "[ini 'NO_DATA']", "[line 'NO_FILE']", "[channel 0]", "[write 0]"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  }
  struct stat st;
  EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the pipe was removed";
}

// Writing anew deletes a file or a link first, never a device, a pipe or a folder: those stay and
// the open fails with the usual message.
TEST_F(FopenCase, OpenWriteRemovesOnlyFilesAndLinks) {
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir / "empty";
  std::filesystem::create_directory(folder);
  const std::string link = dir / "link.txt";
  std::filesystem::create_symlink(dir / "SAVE.DAT", link);
  FileHandle h;
  for (const std::string& kept : {fifo, folder}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(h.OpenWrite(kept.c_str())) << kept;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("can't write to file: " + kept + "\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(kept))) << kept;
  }
  struct stat st;
  if (geteuid() == 0 && stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) {
    // As root the device node itself could be deleted; a scratch node keeps the real one safe.
    const std::string node = dir / "full";
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, st.st_rdev), 0);
    EXPECT_FALSE(h.OpenWrite(node.c_str()));
    EXPECT_TRUE(stat(node.c_str(), &st) == 0 && S_ISCHR(st.st_mode));
  }
  ASSERT_TRUE(h.OpenWrite(link.c_str()));
  std::fputs("fresh", h.file);
  h.Close();
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(link), "fresh");
  EXPECT_EQ(ReadFile(dir / "SAVE.DAT"), "saved game");
}

}  // namespace
