#include "runtime/allocation.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/program.h"

void OutOfStorage() {
  // The end sequence takes a little storage of its own; when that fails as well, the program
  // leaves at once with the same status instead of starting the end again.
  static bool ending = false;
  if (ending) {
    std::fflush(stdout);
    std::_Exit(ExitStatusFor(kErrorStorage));
  }
  ending = true;
  RecordError(kErrorStorage);
  EndProgram();
}
