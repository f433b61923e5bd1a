// A program's tests end every thread they start before the program ends: LeakSanitizer's check at
// exit stops and scans each thread still running, and with Mesa's idle threads among them its
// tracer has crashed under load. Registered once per program:
//   const auto* const kThreads = testing::AddGlobalTestEnvironment(new test_support::NoThreadLeftAtExit);
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

namespace test_support {

// The threads of this process (its entries in /proc/self/task).
inline int RunningThreads() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* e = readdir(tasks)) count += e->d_name[0] != '.';
  closedir(tasks);
  return count;
}

class NoThreadLeftAtExit : public testing::Environment {
 public:
  void SetUp() override { atStart_ = RunningThreads(); }
  void TearDown() override {
    EXPECT_EQ(RunningThreads(), atStart_) << "threads started by the tests still run at the end";
  }

 private:
  int atStart_ = 0;
};

}  // namespace test_support
