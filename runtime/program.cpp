#include "runtime/program.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/numeric.h"

EngineString CommandLine;

int32_t ProjectScreenWidth = 0;
int32_t ProjectScreenHeight = 0;
int32_t ProjectFrameRate = 0;
int32_t ProjectPointerFlag = 0;
int32_t ProjectFullScreen = 0;
int32_t ProjectScreenOption = 0;
int32_t DebugReportFlag = 0;

double ErrorCode = 0.0;
double ErrorLine = 0.0;
double CurrentLine = 0.0;
double TraceValue = 0.0;

namespace {
// Counts every recorded error, so that an end can tell an error of its own from one recorded before.
uint32_t RecordedErrors = 0;
}  // namespace

void RecordError(double code) {
  ErrorCode = code;
  ErrorLine = CurrentLine;
  ++RecordedErrors;
}

void SetLineTrace(double trace, double line) {
  TraceValue = trace;
  CurrentLine = line;
}

double EndCommand() {
  RecordError(kErrorOrderlyEnd);
  EndProgram();
}

namespace {
void (*ShutdownHook)() = nullptr;
}  // namespace

void SetEngineShutdownHook(void (*shutdown)()) { ShutdownHook = shutdown; }

void RunEngineShutdownHook() {
  if (ShutdownHook != nullptr) ShutdownHook();
}

double ChainToProgram(const EngineString& path) {
  RunEngineShutdownHook();
  std::fflush(stdout);
  execl(path.Text(), path.Text(), static_cast<char*>(nullptr));
  std::printf("failed to call: %s\n", path.Text());
  EndCommand();
}

namespace {

void TraceChdir(const char* dir) {
  const int ok = chdir(dir) == 0 ? 1 : 0;
  std::printf("chdir(\"%s\") = %d\n", dir, ok);
}

// Tries the console's menu program; returns only when none could be started.
void StartMenuProgram() {
  std::system("sync");
  static const char* const kTries[][2] = {
      {"gp2xmenu.pge", "gp2xmenu.gpe"},
      {"gp2xmenu.pgu", "gp2xmenu.gpu"},
      {"gp2xmenu", "gp2xmenu"},
  };
  for (const auto& t : kTries) {
    std::fflush(stdout);  // what was printed must survive the exec
    execl(t[0], t[1], static_cast<char*>(nullptr));
  }
  TraceChdir("/usr/gp2x");
  std::fflush(stdout);
  execl("gp2xmenu", "gp2xmenu", static_cast<char*>(nullptr));
}

// Everything EndProgram does before it leaves the process.
void RunEndSequence() {
  RunEngineShutdownHook();
  if (DebugReportFlag != 0) {
    std::puts("-End On Line");
    std::printf("%d\n", ToInt32(ErrorCode));
    std::printf("%d\n", static_cast<int32_t>(static_cast<uint32_t>(ToInt32(ErrorLine)) - 1u));
    std::printf("%d\n", ToInt32(CurrentLine));
    std::printf("%d\n", ToInt32(TraceValue));
  }
  FindProgramDirectory();
  StartMenuProgram();
  std::puts("exit");
  std::fflush(stdout);
}

}  // namespace

void ReadProgramPath(EngineString& path, const char* exeLink) {
  std::puts("read link");
  // Grown until the link fits: a result that fills the buffer may have been cut.
  for (uint32_t size = path.Capacity() > 0 ? path.Capacity() : 512;; size *= 2) {
    char* buffer = path.WritableBuffer(size - 1);
    const ssize_t n = readlink(exeLink, buffer, path.Capacity() - 1);
    if (n == -1) break;
    if (static_cast<uint32_t>(n) < path.Capacity() - 1 || size >= (1u << 20)) {
      buffer[n] = 0;
      path.RecountLength();
      std::printf("exepath via /proc/ = %s\n", path.Text());
      return;
    }
  }
  std::puts("exepath via /proc/ failed");
  const char* underscore = std::getenv("_");
  // Resolved into storage of its own size, however long the path.
  char* resolved =
      underscore != nullptr && underscore[0] != 0 ? realpath(underscore, nullptr) : nullptr;
  if (resolved != nullptr) {
    std::printf("getenv(\"_\") returns: %s\n", resolved);
    path.AssignText(resolved);
  } else {
    std::puts("exepath totally failed");
    path.AssignText("./");
  }
  std::free(resolved);
}

void CutAtLastSeparator(EngineString& path) {
  // From the length (the NUL) down to 1: position 0 is never examined, so "/prog" stays whole.
  for (uint32_t i = path.Length(); i >= 1; --i) {
    const char c = path.Bytes()[i];
    if (c == '/' || c == '\\') {
      path.Truncate(i);
      return;
    }
  }
}

EngineString FindProgramDirectory(uint32_t reserve) {
  EngineString dir;
  dir.WritableBuffer(reserve)[0] = 0;
  std::puts("get pid");
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
  ReadProgramPath(dir, link);
  dir.RecountLength();
  CutAtLastSeparator(dir);
  TraceChdir(dir.Text());
  return dir;
}

void JoinCommandLine(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    CommandLine.AppendText(argv[i]);
    CommandLine.AppendText(" ");
  }
}

int ExitStatusFor(double code) {
  if (code == 0.0) return 0;
  const int status = static_cast<int>(static_cast<uint32_t>(ToInt32(code)) & 0xFFu);
  return status != 0 ? status : 1;
}

void EndProgram() {
  RunEndSequence();
  std::exit(ExitStatusFor(ErrorCode));
}

void EndProgramAfterMain() {
  const uint32_t before = RecordedErrors;
  RunEndSequence();
  // An error of the end itself (a file channel whose bytes could not be written) is no orderly end.
  std::exit(RecordedErrors != before ? ExitStatusFor(ErrorCode) : 0);
}

void EndProgramAtExit() { RunEndSequence(); }
