// Stands in for the console's menu program in the end-of-program tests: says how it was started.
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  char cwd[4096];
  std::printf("menu started: argv0=%s argc=%d cwd=%s\n", argv[0], argc,
              getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?");
  return 5;
}
