// A game whose main procedure returns at once: the program's start and end without play. Given the
// argument "carry-on", it first records error 7 and goes on, as a line-file command out of range
// does.
#include <cstring>

#include "runtime/program.h"

void InitGameArrays() {}
void GameMain() {
  if (std::strstr(CommandLine.Text(), " carry-on ") != nullptr) RecordError(7);
}
