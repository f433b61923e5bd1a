// The 3D demo run end to end: the program with the demo in place of the game, on the console
// stand-in with its frames written as PNG files; the last frame shows the pyramid.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "graphics2d/picture_files.h"
#include "scene3d_test_util.h"
#include "tests/test_support/program_launch.h"

namespace demo3d_test {

using namespace scene3d_test;

TEST(Demo3D, RunsAndDrawsThePyramid) {
  TempDir dir;
  const std::string frames = dir / "frames";
  std::filesystem::create_directories(frames);
  std::fflush(stdout);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    setenv("QUIBBLETON_DISPLAY", ("png:" + frames).c_str(), 1);
    setenv("QUIBBLETON_CLOCK", "virtual", 1);
    setenv("QUIBBLETON_HOST_ROOT", (dir / "root").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    test_support::ExecProgram(QB_DEMO3D, {QB_DEMO3D});
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("faces 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("frame 0 sphere 1 ray "), std::string::npos) << out;
  EXPECT_NE(out.find("frame 2 sphere 1 ray "), std::string::npos) << out;

  // The last frame written is the demo's last.
  std::string last;
  for (const auto& e : std::filesystem::directory_iterator(frames)) {
    if (e.path().string() > last) last = e.path().string();
  }
  ASSERT_FALSE(last.empty()) << out;
  RgbaImage image;
  ASSERT_EQ(image.ReadPng(last.c_str(), kNoKey), 1) << last;
  ASSERT_EQ(image.width, 320);
  ASSERT_EQ(image.height, 240);
  auto pixel = [&](int x, int y) {
    const uint8_t* p = image.data + (static_cast<size_t>(y) * 320 + x) * 4;
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  // The red front face fills the middle below the apex; the corners stay the backdrop.
  const int centre = pixel(160, 140);
  EXPECT_GE(centre >> 16, 0xF0) << std::hex << centre;
  EXPECT_LE(centre & 0xFFFF, 0x0808) << std::hex << centre;
  EXPECT_EQ(pixel(2, 2), pixel(317, 237));
  EXPECT_NE(pixel(2, 2), centre);
}

}  // namespace demo3d_test
