// The real program played from its start to a win, a loss or a time-out under the console stand-in,
// each play-through a short script of tests/game/scripts.
#include "tests/game/playthrough.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/storage/storage_test_util.h"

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

// The code of the first game, learned once from a lost game.
const std::vector<int>& FirstCode() {
  static std::vector<int> code;
  if (code.empty()) {
    const playthrough::Result r = Play(Script("loss.play"), &code);
    EXPECT_TRUE(r.failures.empty()) << Failures(r);
    std::printf("the first game's code: ");
    for (int d : code) std::printf("%d", d);
    std::printf("\n");
  }
  return code;
}

TEST(PlayThrough, TenGuessesLoseAndShowTheCode) { ASSERT_EQ(FirstCode().size(), 5u); }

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
  const playthrough::Result r =
      Play("@start\n@wait 1\n@press 9\n@wait 1\n@expect pixel 7 50 0 252 0\n@tap 40 100\n"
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
