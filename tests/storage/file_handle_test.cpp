#include "storage/file_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/file_channels.h"
#include "storage/file_commands.h"
#include "storage/ini_document.h"
#include "storage/line_file_cache.h"
#include "storage/media_container.h"
#include "tests/runtime/child_process.h"
#include "tests/storage/storage_test_util.h"
#include "tests/test_support/captured_output.h"
#include "tests/test_support/file_size_limit.h"
#include "tests/test_support/replacing_writer.h"

namespace file_handle_test {

namespace {

using namespace storage_test;
using test_support::CapturedOutput;
using test_support::StdoutOf;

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
    const char* expect;  // content read back, or null when no stream is expected
  };
  const std::vector<Case> cases = {
      {"MEDIA/font.bmp", "rb", "font"},   // only the last component differs
      {"MEDIA/FONT.BMP", "rb", "font"},   // exact
      {"media/FONT.BMP", "rb", nullptr},  // a directory must be spelled right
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
  CapturedOutput captured;
  std::FILE* f = fopen_case(hit.c_str(), "rb");
  const std::string out = captured.Take();
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(out, "fopen(\"" + hit +
                     "\", \"rb\") failed. Mode is rb\n"
                     "internal error: relative pathname and non-matching case sensitivity\n"
                     "can open(\"" +
                     dir.path() + "/MEDIA/FONT.BMP\", \"rb\") luckily\n");

  const std::string miss = dir / "media/FONT.BMP";
  EXPECT_EQ(StdoutOf([&] { EXPECT_EQ(fopen_case(miss.c_str(), "rb"), nullptr); }),
            "fopen(\"" + miss +
                "\", \"rb\") failed. Mode is rb\n"
                "internal error: relative pathname and non-matching case sensitivity\n"
                "cannot read directory " +
                dir.path() +
                "/media - watch case sensitivity for directory names!\n"
                "fopen_case - bailing out\n");
}

TEST_F(FopenCase, NameWithoutSlashSearchesTheWorkingDirectory) {
  ScopedChdir here(dir.path());
  CapturedOutput captured;
  std::FILE* f = fopen_case("font.bmp", "rb");
  const std::string out = captured.Take();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadStream(f), "plain font");
  std::fclose(f);
  EXPECT_EQ(out.find("internal error"), std::string::npos);
}

TEST_F(FopenCase, WriteAndAppendModes) {
  const std::string fresh = dir / "save.txt";
  CapturedOutput captured;
  std::FILE* f = fopen_case(fresh.c_str(), "wb");
  const std::string out = captured.Take();
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(Exists(fresh));
  EXPECT_NE(out.find("fopen_case - bailing out\nok, write mode - simply fopen now (1)\n"),
            std::string::npos);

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

// The names in a folder, sorted: a write leaves no temporary file behind.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FopenCase, OpenWriteReplacesTheOldFileOnlyOnceFinished) {
  const std::vector<std::string> before = Listing(dir.path());
  const std::string old = dir / "SAVE.DAT";
  FileHandle h;
  ASSERT_TRUE(h.OpenWrite(old.c_str()));
  ASSERT_EQ(std::fputs("new", h.file), 1);
  ASSERT_EQ(std::fflush(h.file), 0);
  EXPECT_EQ(ReadFile(old), "saved game");  // as a kill here would leave it
  EXPECT_TRUE(h.FinishWrite());
  EXPECT_EQ(h.file, nullptr);
  EXPECT_EQ(ReadFile(old), "new");

  // Given up, as a caller does when its data cannot be had: the old file stays, quietly.
  ASSERT_TRUE(h.OpenWrite(old.c_str()));
  std::fputs("half", h.file);
  h.Close();
  EXPECT_EQ(ReadFile(old), "new");
  ASSERT_TRUE(h.OpenWrite(old.c_str()));
  EXPECT_EQ(StdoutOf([&] { EXPECT_FALSE(h.FinishWrite(false)); }),
            "can't write to file: " + old + "\n");
  EXPECT_EQ(ReadFile(old), "new");
  EXPECT_EQ(Listing(dir.path()), before);

  const std::string nowhere = dir / "no/such/folder/x.txt";
  const std::string out = StdoutOf([&] { EXPECT_FALSE(h.OpenWrite(nowhere.c_str())); });
  EXPECT_NE(out.find("can't write to file: " + nowhere + "\n"), std::string::npos);
  EXPECT_FALSE(h.FinishWrite());
}

// The file replaced is the one the case-insensitive open would have written, and the trace lines
// are those it printed when the old file was deleted first.
TEST_F(FopenCase, OpenWriteReplacesTheNameTheCaseInsensitiveOpenWouldWrite) {
  WriteFile(dir / "a.ini", "lower");
  WriteFile(dir / "A.INI", "upper");
  struct Case {
    const char* request;
    const char* written;  // the file that holds the new bytes afterwards
    std::string trace;    // after the line of the missed exact name
  };
  const std::string folder = dir.path();
  const std::string bailOut = "fopen_case - bailing out\nok, write mode - simply fopen now (1)\n";
  const std::vector<Case> cases = {
      {"save.dat", "SAVE.DAT", "can open(\"" + folder + "/SAVE.DAT\", \"wb\") luckily\n"},
      {"a.ini", "a.ini", bailOut},  // the exact name wins over an alias
      {"fresh.txt", "fresh.txt", bailOut},
      {"GFX", "GFX",
       "can open(\"" + folder + "/gfx\", \"wb\") luckily\n"},  // a folder: the name is made
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.request;
    FileHandle h;
    CapturedOutput captured;
    const bool opened = h.OpenWrite(path.c_str());
    const std::string out = captured.Take();
    ASSERT_TRUE(opened) << c.request;
    std::fputs(c.request, h.file);
    ASSERT_TRUE(h.FinishWrite()) << c.request;
    EXPECT_EQ(ReadFile(dir / c.written), c.request);
    EXPECT_EQ(out, "fopen(\"" + path +
                       "\", \"rb\") failed. Mode is wb\n"
                       "internal error: relative pathname and non-matching case sensitivity\n" +
                       c.trace)
        << c.request;
  }
  EXPECT_FALSE(Exists(dir / "save.dat"));  // no second file beside SAVE.DAT
  EXPECT_EQ(ReadFile(dir / "A.INI"), "upper");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "gfx"));
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

mode_t PermissionBits(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(FopenCase, OpenWriteKeepsThePermissionBitsOfTheFileItReplaces) {
  ScopedUmask mask(027);
  struct Case {
    const char* name;
    mode_t before;  // 0: no file yet
    mode_t after;
  };
  // A new file gets what fopen gives it: 0666 under the umask.
  for (const Case& c : {Case{"private", 0600, 0600}, Case{"shared", 0666, 0666},
                        Case{"readonly", 0444, 0444}, Case{"new", 0, 0640}}) {
    const std::string path = dir / c.name;
    if (c.before != 0) {
      WriteFile(path, "old");
      ASSERT_EQ(chmod(path.c_str(), c.before), 0);
    }
    FileHandle h;
    ASSERT_TRUE(h.OpenWrite(path.c_str())) << c.name;
    std::fputs("new", h.file);
    ASSERT_TRUE(h.FinishWrite()) << c.name;
    EXPECT_EQ(ReadFile(path), "new") << c.name;
    EXPECT_EQ(PermissionBits(path), c.after) << c.name;
  }
}

// A folder that allows no new file, holding a file that may be written: Save rewrites it in place,
// OpenWrite, whose bytes come once, refuses it and leaves it as it was. Run by an ordinary user (as
// root, the child becomes "nobody" first: root creates files anywhere).
TEST_F(FopenCase, AFolderWithoutRoomForANewFile) {
  const std::string folder = dir / "locked";
  const std::string settings = folder + "/settings.ini";
  std::filesystem::create_directory(folder);
  WriteFile(settings, "old");
  const uid_t nobody = 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(settings.c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const ChildResult r = RunInChild([&] {
    if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) std::puts("[still root]");
    FileHandle h;
    std::printf("[streamed %d]\n", h.OpenWrite(settings.c_str()) ? 1 : 0);
    const bool saved =
        h.Save(settings.c_str(), [](std::FILE* f) { return std::fputs("new", f) >= 0; });
    std::printf("[saved %d]\n", saved ? 1 : 0);
    const bool created = h.Save((folder + "/other.ini").c_str(),
                                [](std::FILE* f) { return std::fputs("x", f) >= 0; });
    std::printf("[created %d]\n", created ? 1 : 0);
  });
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(r.out.find("[still root]"), std::string::npos);
  EXPECT_NE(r.out.find("can't write to file: " + settings + "\n[streamed 0]"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[saved 1]"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(settings), "new");
  EXPECT_NE(r.out.find("can't write to file: " + folder + "/other.ini\n[created 0]"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Listing(folder), std::vector<std::string>{"settings.ini"});
}

bool WriteThroughFileHandle(const std::string& path) {
  bool written = false;
  StdoutOf([&] {
    FileHandle h;
    if (!h.OpenWrite(path.c_str())) return;
    std::fputs("written anew through a file handle", h.file);
    written = h.FinishWrite();
  });
  return written;
}

// 20 KB through Save: more than a stream's buffer, so that a save can stop between its writes.
bool SaveThroughFileHandle(const std::string& path) {
  bool written = false;
  StdoutOf([&] {
    FileHandle h;
    written = h.Save(path.c_str(), [](std::FILE* f) {
      for (int i = 0; i < 1000; ++i) {
        if (std::fprintf(f, "line %04d of a save\n", i) < 0) return false;
      }
      return true;
    });
  });
  return written;
}

// The engine's writers that save from memory, each judged by its own message. What they print
// goes through a pipe: a capture into a file would meet the file-size limit of the save itself.
bool SavedWithoutComplaint(const std::function<void()>& save) {
  std::fflush(stdout);
  int fds[2];
  if (pipe(fds) != 0) return false;
  const int out = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  save();  // a few lines: far less than the pipe holds
  std::fflush(stdout);
  dup2(out, STDOUT_FILENO);
  close(out);
  std::string printed;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    printed.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  return printed.find("can't write to file: ") == std::string::npos;
}

bool WriteBackSettings(const std::string& path) {
  return SavedWithoutComplaint([&] {
    CurrentIni.Release();
    CurrentIni.fileName = Text(path);
    for (int i = 0; i < 20; ++i) {
      const std::string key = "key" + std::to_string(i);
      WriteIniValue(Text(i % 2 == 0 ? "video" : "audio"), Text(key), Text(std::string(900, 'v')));
    }
    CurrentIni.Write();
    CurrentIni.Release();
  });
}

bool WriteBackLines(const std::string& path) {
  return SavedWithoutComplaint([&] {
    const EngineString name = Text(path);
    SwitchLineFile(nullptr);
    for (int i = 0; i < 20; ++i) SetLineText(name, i, Text(std::string(900, 'a' + i)));
    SwitchLineFile(nullptr);
  });
}

TEST_F(FopenCase, OpenWriteKeepsTheRulesOfEveryReplacement) {
  test_support::ExpectReplacementRules(WriteThroughFileHandle);
}

TEST_F(FopenCase, SaveKeepsTheRulesOfEveryReplacement) {
  test_support::ExpectReplacementRules(SaveThroughFileHandle);
}

// Where no temporary file can be made, a save from memory rewrites the old file in place, the part
// beyond its old length first: a file-size limit or a full disk stops it before an old byte
// changes.
TEST_F(FopenCase, ASaveInPlaceStoppedByALimitKeepsTheOldFile) {
  CreatePackSlots(EngineString());
  // The copy's source, where the writer can read it when it runs as another user.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string source = dir / "copy-source.bin";
  WriteFile(source, std::string(20000, 'c'));
  const auto copy = [&source](const std::string& path) {
    return SavedWithoutComplaint([&] { DuplicateFile(Text(source), Text(path)); });
  };
  const std::vector<std::pair<const char*, test_support::ReplacingWrite>> writers = {
      {"save", SaveThroughFileHandle},
      {"settings write-back", WriteBackSettings},
      {"line-file write-back", WriteBackLines},
      {"file copy", copy},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.first);
    test_support::ExpectRewriteInPlaceStoppedByALimitKeepsTheOldFile(writer.second);
  }
  ReleasePackSlots();
}

TEST_F(FopenCase, OpenWriteRewritesAnotherUsersFileInASharedStickyFolder) {
  test_support::ExpectStickyFolderFallback(WriteThroughFileHandle);
}

// A full disk or a failed write (and so a kill before the new file is complete) never costs the
// old file: each writer leaves its bytes as they were, says so, and leaves no temporary file.
TEST_F(FopenCase, EveryWriteBackKeepsTheOldFileWhenItCannotBeWritten) {
  const std::string old = "[video]\r\nmode=1\r\n[audio]\r\nvolume=7\r\nmusic=on\r\n";  // 49 bytes
  const std::string big(3000, 'x');
  WriteFile(dir / "copy-source.bin", big);
  struct Case {
    const char* what;
    const char* file;  // the file written, holding `old` before
    std::function<void(const std::string& path)> write;
  };
  const std::vector<Case> cases = {
      {"settings write-back", "settings.ini",
       [&](const std::string& path) {
         LoadIniDocument(Text(path));
         WriteIniValue(Text("video"), Text("comment"), Text(big));
         std::printf("[written %d]\n", CurrentIni.Write() ? 1 : 0);
       }},
      {"file copy", "copy.bin",
       [&](const std::string& path) { DuplicateFile(Text(dir / "copy-source.bin"), Text(path)); }},
      {"line-file write-back", "lines.txt",
       [&](const std::string& path) {
         SetLineText(Text(path), 3, Text(big.substr(0, 1000)));
         SwitchLineFile(nullptr);
       }},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.file;
    WriteFile(path, old);
    const std::vector<std::string> before = Listing(dir.path());
    const ChildResult r = RunInChild([&] {
      CreatePackSlots(EngineString());
      test_support::ScopedFileSizeLimit full(old.size());
      if (!full.ok()) std::puts("[no limit]");
      c.write(path);
    });
    EXPECT_EQ(r.exitCode, 0) << c.what;
    EXPECT_EQ(r.out.find("[no limit]"), std::string::npos) << c.what;
    EXPECT_EQ(r.out.find("[written 1]"), std::string::npos) << c.what;
    EXPECT_NE(r.out.find("can't write to file: " + path + "\n"), std::string::npos)
        << c.what << "\n"
        << r.out;
    EXPECT_EQ(ReadFile(path), old) << c.what;
    EXPECT_EQ(Listing(dir.path()), before) << c.what;
  }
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
  for (const char* line :
       {"[read 0]", "[case 0]", "[update 0]", "[exists 0]", "[media 0]", "[container 0]",
        "[ini 'NO_DATA']", "[line 'NO_FILE']", "[channel 0]", "[write 0]"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
  }
  struct stat st;
  EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the pipe was removed";
}

// Writing anew replaces a file or a link, never a device, a pipe or a folder: those stay and the
// open fails with the usual message.
TEST_F(FopenCase, OpenWriteReplacesOnlyFilesAndLinks) {
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir / "empty";
  std::filesystem::create_directory(folder);
  const std::string link = dir / "link.txt";
  std::filesystem::create_symlink(dir / "SAVE.DAT", link);
  FileHandle h;
  for (const std::string& kept : {fifo, folder}) {
    EXPECT_NE(StdoutOf([&] {
                EXPECT_FALSE(h.OpenWrite(kept.c_str())) << kept;
              }).find("can't write to file: " + kept + "\n"),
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
  ASSERT_TRUE(h.FinishWrite());
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(link), "fresh");
  EXPECT_EQ(ReadFile(dir / "SAVE.DAT"), "saved game");
}

}  // namespace

}  // namespace file_handle_test
