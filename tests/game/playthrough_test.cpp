// The real program played from its start to a win, a loss or a time-out under the console stand-in,
// each play-through a short script of tests/game/scripts.
#include "tests/game/playthrough.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/storage/storage_test_util.h"
#include "tests/test_support/temp_files.h"

namespace playthrough_test {

namespace {

using storage_test::TempDir;

std::string Script(const std::string& name) {
  std::ifstream in(std::string(SCRIPTS_DIR) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each play-through runs in a fresh folder of its own, away from the program's.
playthrough::Result Play(const std::string& script, std::vector<int>* code,
                         const std::string& program = PROGRAM) {
  TempDir dir;
  std::filesystem::create_directories(dir / "work");
  playthrough::Options options;
  options.program = program;
  options.workDir = dir / "work";
  options.hostRoot = dir.path();
  return playthrough::Run(script, options, code);
}

std::string Failures(const playthrough::Result& r) {
  std::string s;
  for (const std::string& f : r.failures) s += f + "\n";
  return s + "--- standard output:\n" + r.out.substr(0, 4000);
}

// The code of the first game, learned from a lost game; `clean` says whether its checks held.
std::vector<int> LearnFirstCode(bool* clean) {
  std::vector<int> code;
  const playthrough::Result r = Play(Script("loss.play"), &code);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
  std::printf("the first game's code: ");
  for (int d : code) std::printf("%d", d);
  std::printf("\n");
  *clean = r.failures.empty() && code.size() == 5;
  return code;
}

// What the first code follows from: the program, its media, the script that learns it and this
// test (which reads the screen), each by size and modification time.
std::string FirstCodeInputs() {
  std::error_code error;
  std::vector<std::string> paths = {
      PROGRAM, std::string(MEDIA_ROOT) + "/Media.tkb", std::string(SCRIPTS_DIR) + "/loss.play",
      std::filesystem::read_symlink("/proc/self/exe", error).string()};
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(MEDIA_ROOT) + "/Media", error)) {
    paths.push_back(entry.path().string());
  }
  std::sort(paths.begin() + 4, paths.end());
  std::string inputs;
  for (const std::string& path : paths) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    inputs += path + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
              "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
  }
  return inputs;
}

// A file descriptor that unlocks and closes when the scope ends.
class ScopedLock {
 public:
  explicit ScopedLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~ScopedLock() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  int fd_;
};

// Each test case runs in a process of its own, so the code learned by one is kept in the build folder
// for the others, beside the state of its inputs: a rebuilt program or changed media learns it anew.
// A lock lets the first case of a parallel run learn it while the others wait. A lost game that
// failed its checks is not kept: the next case plays it again and reports the same failures.
// `fresh` plays the lost game whatever is kept.
std::vector<int> FirstCode(bool fresh = false) {
  static std::vector<int> code;
  if (!code.empty() && !fresh) return code;
  bool clean = false;
  const char* buildDir = std::getenv("QB_TEST_BINARY_DIR");
  if (buildDir == nullptr) return code = LearnFirstCode(&clean);
  const std::string kept = std::string(buildDir) + "/tests/game/playthrough-first-code";
  std::error_code ignored;
  std::filesystem::create_directories(std::string(buildDir) + "/tests/game", ignored);
  ScopedLock lock(kept + ".lock");
  const std::string inputs = FirstCodeInputs();
  const std::string stored = test_support::ReadFile(kept);
  if (!fresh && stored.size() == inputs.size() + 6 &&
      stored.compare(0, inputs.size(), inputs) == 0) {
    std::vector<int> digits;
    for (size_t i = inputs.size(); i < inputs.size() + 5; ++i) {
      if (stored[i] >= '0' && stored[i] <= '9') digits.push_back(stored[i] - '0');
    }
    if (digits.size() == 5) return code = digits;
  }
  code = LearnFirstCode(&clean);
  if (clean) {
    std::string digits;
    for (int d : code) digits += char('0' + d);
    test_support::WriteFile(kept + ".new", inputs + digits + "\n");
    std::rename((kept + ".new").c_str(), kept.c_str());
  } else {
    std::remove(kept.c_str());
  }
  return code;
}

TEST(PlayThrough, TenGuessesLoseAndShowTheCode) { ASSERT_EQ(FirstCode(true).size(), 5u); }

TEST(PlayThrough, TouchWinInOneGuess) {
  std::vector<int> code = FirstCode();
  const playthrough::Result r = Play(Script("touch_win.play"), &code);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
}

TEST(PlayThrough, WinningTenthGuessByTouch) {
  std::vector<int> code = FirstCode();
  const playthrough::Result r = Play(Script("tenth_win.play"), &code);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
}

TEST(PlayThrough, ButtonsEnterAndSubmit) {
  std::vector<int> code = FirstCode();
  const playthrough::Result r = Play(Script("buttons.play"), &code);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
}

TEST(PlayThrough, OptionsAndCountdownToATimeOut) {
  std::vector<int> code = FirstCode();
  const playthrough::Result r = Play(Script("options_timer.play"), &code);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
}

TEST(PlayThrough, BothVolumeKeysEndTheProgram) {
  std::vector<int> code;
  const playthrough::Result r = Play(Script("exit_key.play"), &code);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
}

TEST(PlayThrough, ExitButtonWorksWhileTheOptionsPanelIsOpen) {
  std::vector<int> code;
  const playthrough::Result r = Play(
      "@start\n@wait 1\n@press 9\n@wait 1\n@expect pixel 7 50 0 252 0\n@tap 40 100\n"
      "@status 0\n@stdout shutdown\n",
      &code);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
}

TEST(PlayThrough, EveryNewGameDrawsTheNextCode) {
  // One new game by a touch seen by one pass, or by button 5 (GPIO bit 8) for one pass: the
  // second code. The touch new game shows the lit button, then one frame of bare backdrop.
  std::vector<int> byTouch, byKey, twiceByTouch, twiceByKey;
  playthrough::Result r = Play(
      "@start\n@wait 1\n@tap 40 30\n@wait -1\n@expect pixel 7 9 0 252 0\n"
      "@wait 1\n@expect sprite 115 35 back.bmp 115 35\n@wait 1\n" +
          Script("loss_tail.play"),
      &byTouch);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
  r = Play("@start\n@wait 1\n@press 8\n@wait 1\n" + Script("loss_tail.play"), &byKey);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
  EXPECT_EQ(byTouch, byKey);
  EXPECT_NE(byTouch, FirstCode());
  // A touch held over two passes draws two codes, as two presses do.
  r = Play("@start\n@wait 1\n@hold 40 30 3\n@wait 1\n" + Script("loss_tail.play"), &twiceByTouch);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
  r = Play("@start\n@wait 1\n@press 8\n@press 8\n@wait 1\n" + Script("loss_tail.play"),
           &twiceByKey);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
  EXPECT_EQ(twiceByTouch, twiceByKey);
  EXPECT_NE(twiceByTouch, byTouch);
}

TEST(PlayThrough, ThroughALinkFromAnotherFolder) {
  TempDir dir;
  const std::string link = dir / "quibbleton";
  ASSERT_EQ(symlink(PROGRAM, link.c_str()), 0);
  std::vector<int> code = FirstCode();
  const playthrough::Result r = Play(Script("touch_win.play"), &code, link);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
}

// The headless demo of scripts/run.sh wins: it was written for the first code of the virtual clock.
TEST(PlayThrough, DemoGameWins) {
  std::ifstream in(DEMO_SCRIPT);
  const std::string demo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(FirstCode(), (std::vector<int>{9, 3, 8, 7, 1}))
      << "the first code changed: write the demo anew";
  std::vector<int> code = FirstCode();
  const playthrough::Result r =
      Play(demo +
               "@at 400\n@expect code 9 3 8 7 1\n@expect row 4 9 3 8 7 1 0 5\n"
               "@status 0\n@stdout shutdown\n",
           &code);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
}

TEST(PlayThrough, EmptyMediaFolderFallsBackAndEndsCleanly) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Media");
  const std::string copy = dir / "quibbleton";
  std::filesystem::copy_file(PROGRAM, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  std::vector<int> code;
  const playthrough::Result r = Play(Script("empty_media.play"), &code, copy);
  EXPECT_TRUE(r.failures.empty()) << Failures(r);
}

}  // namespace

}  // namespace playthrough_test
