// The whole program on the console stand-in: scripted input, frames to PNG files or a window, the
// quit combination, the end of the program. Runs the built executable in a child process.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/runtime/child_process.h"
#include "tests/test_support/program_launch.h"
#include "tests/test_support/scoped_env.h"
#include "tests/test_support/temp_files.h"
#include "tests/test_support/x_display.h"

namespace fs = std::filesystem;

namespace {

using test_support::TempDir;

std::string ProgramBinary() {
  const char* dir = std::getenv("QB_TEST_BINARY_DIR");
  return dir != nullptr ? fs::canonical(std::string(dir) + "/quibbleton").string() : "";
}

// The program with the stand-in configured by its variables (no display named: QUIBBLETON_DISPLAY
// unset); the menu program does not exist here, so the end of the program takes its exit path.
// With `withErrors` standard error joins the output; `startIn` is the folder it is started in (the
// test's own when empty); `program` the executable (the build's when empty).
ChildResult RunProgram(const std::string& display, const std::string& script,
                       const std::string& root, bool withErrors = false,
                       const std::string& startIn = "", const std::string& program = "") {
  const std::string exe = program.empty() ? ProgramBinary() : program;
  return RunInChild([&] {
    if (withErrors) dup2(STDOUT_FILENO, STDERR_FILENO);
    if (!startIn.empty() && chdir(startIn.c_str()) != 0) _exit(126);
    if (display.empty()) {
      unsetenv("QUIBBLETON_DISPLAY");
    } else {
      setenv("QUIBBLETON_DISPLAY", display.c_str(), 1);
    }
    setenv("QUIBBLETON_SCRIPT", script.c_str(), 1);
    setenv("QUIBBLETON_HOST_ROOT", root.c_str(), 1);
    setenv("QUIBBLETON_CLOCK", "virtual", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    test_support::ExecProgram(exe, {exe});
    _exit(127);
  });
}

// Distinct colours in a PNG frame (0 when it cannot be read).
size_t Colours(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return 0;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return 0;
  std::vector<uint32_t> seen;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const uint32_t c = rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2];
    if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
    if (seen.size() > 16) break;
  }
  return seen.size();
}

TEST(ProgramRun, ScriptedFramesReachThePngSinkAndQuitEndsTheProgram) {
  ASSERT_FALSE(ProgramBinary().empty()) << "QB_TEST_BINARY_DIR is not set";
  TempDir dir;
  const std::string script = dir.path() + "/input.txt";
  std::ofstream(script)
      << "frame 40 screenshot " << dir.path() << "/shot.png\n"
      << "frame 45 quit\n"
      << "read 100000 quit\n";  // should the frames never come: a failure, not a hang
  const ChildResult r = RunProgram("png:" + dir.path() + ":frames=1,40", script, dir.path());
  EXPECT_EQ(r.signal, 0) << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Init OK\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("shutdown\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 14)), "Cleaning up...")
      << r.out;
  EXPECT_EQ(Colours(dir.path() + "/frame-000001.png"), 1u);  // the black screen of the opening
  EXPECT_GT(Colours(dir.path() + "/frame-000040.png"), 1u);  // the game's picture
  EXPECT_TRUE(fs::exists(dir.path() + "/shot.png"));
  EXPECT_FALSE(fs::exists(dir.path() + "/frame-000002.png"));
}

TEST(ProgramRun, TheWindowSinkShowsTheGame) {
  QB_SKIP_WITHOUT_X_DISPLAY();
  ASSERT_FALSE(ProgramBinary().empty()) << "QB_TEST_BINARY_DIR is not set";
  TempDir dir;
  const std::string script = dir.path() + "/input.txt";
  std::ofstream(script) << "frame 30 screenshot " << dir.path() << "/shot.png\n"
                        << "frame 31 quit\n"
                        << "read 100000 quit\n";
  const ChildResult r = RunProgram("window", script, dir.path());
  EXPECT_EQ(r.signal, 0) << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_GT(Colours(dir.path() + "/shot.png"), 1u);
}

// A console whose screen cannot open (no rights to /dev/mem) ends the program at start-up instead of
// running the game unseen; the guard line ends a program that would run anyway.
TEST(ProgramRun, NoScreenEndsTheProgramAtStartUp) {
  ASSERT_FALSE(ProgramBinary().empty()) << "QB_TEST_BINARY_DIR is not set";
  TempDir dir;
  const std::string script = dir.path() + "/input.txt";
  std::ofstream(script) << "read 2000 quit\n";
  test_support::ScopedEnv absent("QUIBBLETON_ABSENT", "mem");
  const ChildResult r = RunProgram("png:" + dir.path(), script, dir.path());
  EXPECT_EQ(r.signal, 0) << r.out;
  EXPECT_EQ(r.exitCode, 42) << r.out;
  EXPECT_EQ(r.out.rfind("Cannot open /dev/mem\nCannot open the screen\nshutdown\n", 0), 0u)
      << r.out;
  EXPECT_EQ(r.out.find("Init OK"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.path() + "/frame-000001.png"));
}

// A window that cannot open is a screen that cannot open; SDL's fallback to the terminal is never
// taken, so nothing but the program's lines reaches its output. The stand-in's line says what a
// window needs, and how to have the frames without one.
TEST(ProgramRun, NoWindowEndsTheProgramAtStartUp) {
  ASSERT_FALSE(ProgramBinary().empty()) << "QB_TEST_BINARY_DIR is not set";
  TempDir dir;
  const std::string script = dir.path() + "/input.txt";
  std::ofstream(script) << "read 2000 quit\n";
  test_support::ScopedEnv term("TERM", "xterm");  // a terminal SDL's text drivers would draw into
  const std::pair<const char*, std::string> cases[] = {
      {nullptr, "a window needs DISPLAY"},
      {":98765", "a window needs an X server at DISPLAY=:98765"},  // a display with no server
  };
  for (const auto& [display, needs] : cases) {
    test_support::ScopedEnv displayVariable("DISPLAY", display);
    const ChildResult r = RunProgram("window", script, dir.path(), true);
    EXPECT_EQ(r.signal, 0) << r.out;
    EXPECT_EQ(r.exitCode, 42) << r.out;
    EXPECT_NE(r.out.find("emulator: cannot open the window ("), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find("); " + needs +
                   ", and QUIBBLETON_DISPLAY=png:DIR writes the frames as PNG files instead\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Cannot map the display registers\nCannot open the screen\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  }
}

// Without a display and without QUIBBLETON_DISPLAY the game runs unseen: it says so once, at its
// start, and how to see the frames.
TEST(ProgramRun, AnUnseenRunSaysWhereTheFramesGo) {
  ASSERT_FALSE(ProgramBinary().empty()) << "QB_TEST_BINARY_DIR is not set";
  TempDir dir;
  const std::string script = dir.path() + "/input.txt";
  std::ofstream(script) << "frame 20 quit\nread 100000 quit\n";
  test_support::ScopedEnv display("DISPLAY", nullptr);
  const ChildResult r = RunProgram("", script, dir.path(), true);
  EXPECT_EQ(r.signal, 0) << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string line =
      "emulator: no DISPLAY, so the frames go nowhere (a window needs DISPLAY; "
      "QUIBBLETON_DISPLAY=png:DIR writes them as PNG files, =none without this line)\n";
  const size_t at = r.out.find(line);
  EXPECT_LT(at, r.out.find("Init OK")) << r.out;
  EXPECT_EQ(r.out.find(line, at + 1), std::string::npos) << r.out;
}

// A script with a fault ends the program before its first frame, naming the line.
TEST(ProgramRun, AFaultyScriptEndsTheProgramBeforeTheRun) {
  ASSERT_FALSE(ProgramBinary().empty()) << "QB_TEST_BINARY_DIR is not set";
  TempDir dir;
  const std::string script = dir.path() + "/input.txt";
  std::ofstream(script) << "frame 10 touch 100 100\nframe 11 touch 400 10\nframe 12 quit\n";
  const ChildResult r = RunProgram("png:" + dir.path(), script, dir.path(), true);
  EXPECT_EQ(r.signal, 0) << r.out;
  EXPECT_EQ(r.exitCode, 1) << r.out;
  EXPECT_NE(r.out.find("emulator: input script " + script +
                       ": line 2 \"frame 11 touch 400 10\": touch needs a screen pixel"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Init OK"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.path() + "/frame-000001.png"));
}

// The program moves to its own folder at start-up; relative frame paths still mean the folder it
// was started in. A screenshot's folders are made as the PNG sink's are.
TEST(ProgramRun, RelativeFramePathsAreTakenFromTheStartFolder) {
  ASSERT_FALSE(ProgramBinary().empty()) << "QB_TEST_BINARY_DIR is not set";
  TempDir dir;
  const std::string script = dir.path() + "/input.txt";
  std::ofstream(script) << "frame 40 screenshot shots/today/shot.png\n"
                        << "frame 45 quit\n"
                        << "read 100000 quit\n";
  const ChildResult r = RunProgram("png:frames:frames=1,40", script, dir.path(), true, dir.path());
  EXPECT_EQ(r.signal, 0) << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find("emulator:"), std::string::npos) << r.out;
  EXPECT_EQ(Colours(dir.path() + "/frames/frame-000001.png"), 1u);
  EXPECT_GT(Colours(dir.path() + "/frames/frame-000040.png"), 1u);
  EXPECT_GT(Colours(dir.path() + "/shots/today/shot.png"), 1u);
  const fs::path programFolder = fs::path(ProgramBinary()).parent_path();
  EXPECT_FALSE(fs::exists(programFolder / "frames"));
  EXPECT_FALSE(fs::exists(programFolder / "shots"));
}

// With an empty Media folder beside the program every picture is unpacked from Media.tkb into the
// memory card's folder under the host root; a relative root, too, means the folder the program was
// started in, not the program's own.
TEST(ProgramRun, ARelativeHostRootIsTakenFromTheStartFolder) {
  ASSERT_FALSE(ProgramBinary().empty()) << "QB_TEST_BINARY_DIR is not set";
  TempDir dir;
  const fs::path programFolder = dir.path() + "/program";
  const fs::path start = dir.path() + "/start";
  fs::create_directories(programFolder / "Media");
  fs::create_directory(start);
  fs::copy_file(ProgramBinary(), programFolder / "quibbleton");
  fs::copy_file(fs::path(ProgramBinary()).parent_path() / "Media.tkb", programFolder / "Media.tkb");
  const std::string script = dir.path() + "/input.txt";
  std::ofstream(script) << "frame 40 quit\nread 100000 quit\n";
  const ChildResult r =
      RunProgram("png:frames:frames=40", script, "card", true, start, programFolder / "quibbleton");
  EXPECT_EQ(r.signal, 0) << r.out;
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out.find("emulator:"), std::string::npos) << r.out;
  EXPECT_GT(Colours(start / "frames/frame-000040.png"), 1u);
  EXPECT_TRUE(fs::is_directory(start / "card/mnt/sd"));
  EXPECT_FALSE(fs::exists(programFolder / "card"));
}

// A frame file that cannot be written ends the run at once with a failing status, saying which and
// why in one line; the program's end sequence still runs.
TEST(ProgramRun, AFrameThatCannotBeWrittenEndsTheRun) {
  ASSERT_FALSE(ProgramBinary().empty()) << "QB_TEST_BINARY_DIR is not set";
  struct Case {
    const char* what;
    const char* folderInTheWay;  // under the start folder
    const char* script;
    const char* failed;
    const char* reason;
  };
  const Case cases[] = {
      {"a folder under a frame's name", "frames/frame-000003.png", "", "frames/frame-000003.png",
       "Is a directory"},
      {"a screenshot onto a device", nullptr, "frame 3 screenshot /dev/full\n", "/dev/full",
       "a device stands under the name, not a regular file"},
  };
  constexpr int kFrameWriteFailure = 1;  // platform/emulator.h
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.folderInTheWay != nullptr) fs::create_directories(dir.path() + "/" + c.folderInTheWay);
    const std::string script = dir.path() + "/input.txt";
    std::ofstream(script) << c.script << "frame 45 quit\nread 100000 quit\n";
    const ChildResult r = RunProgram("png:frames", script, dir.path(), true, dir.path());
    EXPECT_EQ(r.signal, 0) << r.out;
    EXPECT_EQ(r.exitCode, kFrameWriteFailure) << r.out;
    const std::string failed = c.failed[0] == '/' ? c.failed : dir.path() + "/" + c.failed;
    const std::string line =
        "emulator: cannot write " + failed + " (" + c.reason + "); the run ends\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("cannot write"), r.out.rfind("cannot write")) << r.out;
    EXPECT_NE(r.out.find("shutdown\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir.path() + "/frames/frame-000002.png"));
    EXPECT_FALSE(fs::exists(dir.path() + "/frames/frame-000004.png"));
  }
}

}  // namespace
