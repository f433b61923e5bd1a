#include "runtime/program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/runtime/child_process.h"
#include "tests/test_support/captured_output.h"
#include "tests/test_support/program_launch.h"
#include "tests/test_support/scoped_env.h"
#include "tests/test_support/temp_files.h"

namespace program_test {

namespace fs = std::filesystem;

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// The life cycle stands above the runtime; here a stand-in for its shutdown shows where it runs.
const bool kShutdownStandIn = [] {
  SetEngineShutdownHook([] {
    std::puts("shutdown");
    std::fflush(stdout);
  });
  return true;
}();

std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

bool IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory search and the menu tries of one end-of-program sequence for the executable exe,
// when no menu program can be started: what follows "shutdown" (and the end report).
std::string DirectoryTraces(const std::string& exe) {
  const std::string dir = exe.substr(0, exe.rfind('/'));
  return Lines(
      {"get pid", "read link", "exepath via /proc/ = " + exe, "chdir(\"" + dir + "\") = 1"});
}

std::string MenuTriesFailed() {
  return Lines(
      {std::string("chdir(\"/usr/gp2x\") = ") + (IsDirectory("/usr/gp2x") ? "1" : "0"), "exit"});
}

std::string ThisExecutable() { return fs::canonical("/proc/self/exe").string(); }

TEST(ProgramDirectory, CutAtLastSeparatorTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"./", "."},        {"/mnt/sd/game/prog.gpe", "/mnt/sd/game"},
      {"/prog", "/prog"},  // position 0 is never examined
      {"/", "/"},         {"a\\b", "a"},
      {"a/b\\c", "a/b"},  {"a/b/", "a/b"},
      {"prog", "prog"},   {"", ""},
  };
  for (auto [path, dir] : cases) {
    EngineString s = EngineString::FromText(path);
    CutAtLastSeparator(s);
    EXPECT_STREQ(s.Text(), dir) << path;
    EXPECT_EQ(s.Length(), std::char_traits<char>::length(dir)) << path;
  }
}

std::string ReadPathCapturingTraces(EngineString& path, const char* link) {
  return test_support::StdoutOf([&] { ReadProgramPath(path, link); });
}

TEST(ProgramDirectory, ReadsTheExecutableLink) {
  EngineString path;
  path.WritableBuffer(256)[0] = 0;
  const std::string out = ReadPathCapturingTraces(path, "/proc/self/exe");
  EXPECT_EQ(std::string(path.Text()), ThisExecutable());
  EXPECT_EQ(out, Lines({"read link", "exepath via /proc/ = " + ThisExecutable()}));
}

// A link longer than the first buffer is read in full, not cut at 511 bytes.
TEST(ProgramDirectory, LongLinkIsReadInFull) {
  TempDir dir("qb-program-");
  const std::string link = dir / "exe";
  std::string target = "/mnt/sd";
  while (target.size() < 1500) target += "/a-rather-long-directory-name";
  target += "/prog.gpe";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EngineString path;
  path.WritableBuffer(256)[0] = 0;
  ReadPathCapturingTraces(path, link.c_str());
  EXPECT_EQ(std::string(path.Text()), target);
}

TEST(ProgramDirectory, FallbacksWhenTheLinkCannotBeRead) {
  TempDir dir("qb-program-");
  const std::string real = dir / "prog.gpe";
  {
    std::FILE* f = std::fopen(real.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  const std::string viaDots = dir / "./prog.gpe";
  struct Case {
    const char* what;
    const char* underscore;  // null: unset
    std::string path;
    std::string traces;
  };
  const std::string failed = "read link\nexepath via /proc/ failed\n";
  const Case cases[] = {
      {"unset", nullptr, "./", failed + "exepath totally failed\n"},
      {"empty", "", "./", failed + "exepath totally failed\n"},
      {"unresolvable", "/nonexistent/dir/prog", "./", failed + "exepath totally failed\n"},
      {"resolvable", viaDots.c_str(), real, failed + "getenv(\"_\") returns: " + real + "\n"},
  };
  for (const Case& c : cases) {
    ScopedEnv underscore("_", c.underscore);
    EngineString path;
    path.WritableBuffer(256)[0] = 0;
    const std::string out = ReadPathCapturingTraces(path, "/nonexistent/link");
    EXPECT_EQ(std::string(path.Text()), c.path) << c.what;
    EXPECT_EQ(out, c.traces) << c.what;
    CutAtLastSeparator(path);
    if (c.path == "./") {
      EXPECT_STREQ(path.Text(), ".") << c.what;
    }
  }
}

TEST(ProgramEntry, CommandLineKeepsABlankAfterEachArgument) {
  char p[] = "p", a[] = "a", b[] = "b";
  char* argv[] = {p, a, b, nullptr};
  JoinCommandLine(3, argv);
  EXPECT_STREQ(CommandLine.Text(), "p a b ");
}

TEST(ProgramEnd, ExitStatusTable) {
  const std::pair<double, int> cases[] = {{0, 0},   {-0.0, 0}, {3, 3},    {7, 7},   {9, 9},
                                          {20, 20}, {256, 1},  {-1, 255}, {0.5, 1}, {NAN, 1}};
  for (auto [code, status] : cases) EXPECT_EQ(ExitStatusFor(code), status) << code;
}

TEST(ProgramEnd, SequenceWithoutMenuProgram) {
  const std::string seq = DirectoryTraces(ThisExecutable()) + MenuTriesFailed();
  struct Case {
    const char* what;
    void (*body)();
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"end command after an error",
       [] {
         RecordError(9);
         EndCommand();
       },
       0, "shutdown\n" + seq},
      {"runtime error, no report",
       [] {
         RecordError(9);
         EndProgram();
       },
       9, "shutdown\n" + seq},
      {"runtime error with the report",
       [] {
         DebugReportFlag = 1;
         RecordError(9);
         EndProgram();
       },
       9, "shutdown\n" + Lines({"-End On Line", "9", "-1", "0", "0"}) + seq},
      {"end command with the report",
       [] {
         DebugReportFlag = 1;
         RecordError(9);
         EndCommand();
       },
       0, "shutdown\n" + Lines({"-End On Line", "0", "-1", "0", "0"}) + seq},
      {"report of a traced line",
       [] {
         DebugReportFlag = 1;
         SetLineTrace(5, 12);
         RecordError(3);
         SetLineTrace(6, 13);
         EndProgram();
       },
       3, "shutdown\n" + Lines({"-End On Line", "3", "11", "13", "6"}) + seq},
      {"report values saturate, and the line minus 1 wraps",
       [] {
         DebugReportFlag = 1;
         SetLineTrace(1e300, -3e9);
         RecordError(20);
         EndProgram();
       },
       20,
       "shutdown\n" + Lines({"-End On Line", "20", "2147483647", "-2147483648", "2147483647"}) +
           seq},
      {"main procedure returns after an error that was carried on from",
       [] {
         RecordError(7);
         EndProgramAfterMain();
       },
       0, "shutdown\n" + seq},
      {"main procedure returns, with the report of the recorded error",
       [] {
         DebugReportFlag = 1;
         RecordError(7);
         EndProgramAfterMain();
       },
       0, "shutdown\n" + Lines({"-End On Line", "7", "-1", "0", "0"}) + seq},
      {"chain to a missing program",
       [] {
         RecordError(7);
         ChainToProgram(EngineString::FromText("/nonexistent/prog"));
       },
       0, "shutdown\nfailed to call: /nonexistent/prog\nshutdown\n" + seq},
  };
  for (const Case& c : cases) {
    const ChildResult r = RunInChild(c.body);
    EXPECT_EQ(r.exitCode, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
}

// Registered as the last at-exit handler, the sequence runs a second time inside exit, without a
// nested exit: the earlier handlers still run once and the first exit's status stands.
TEST(ProgramEnd, SecondRunFromTheExitHandlers) {
  const std::string seq = "shutdown\n" + DirectoryTraces(ThisExecutable()) + MenuTriesFailed();
  const ChildResult r = RunInChild([] {
    std::atexit([] { std::puts("earlier handler"); });
    std::atexit(EndProgramAtExit);
    RecordError(7);
    EndProgram();
  });
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.out, seq + seq + "earlier handler\n");
}

// Runs an executable with its standard output into a pipe.
ChildResult RunExecutable(const std::string& path, const std::vector<std::string>& args) {
  return RunInChild([&] {
    test_support::ExecProgram(path, args);
    _exit(127);
  });
}

// The program built with a game that ends at once.
std::string ProgramBinary() { return fs::canonical(QB_PROGRAM_PROBE).string(); }

std::string WriteQuitScript(const std::string& dir) {
  const std::string script = dir + "/quit.script";
  std::FILE* f = std::fopen(script.c_str(), "w");
  if (f == nullptr) {
    ADD_FAILURE() << "cannot write " << script;
    return script;
  }
  std::fputs("frame 5 quit\n", f);
  std::fclose(f);
  return script;
}

// For the length of a scope the program runs on the console stand-in without a display, on a
// virtual clock; should its game wait for the player, a script in `dir` holds the quit combination
// after a few frames.
struct ScriptedQuit {
  explicit ScriptedQuit(const std::string& dir) : script(WriteQuitScript(dir)) {}
  const std::string script;
  const ScopedEnv scriptVariable{"QUIBBLETON_SCRIPT", script.c_str()};
  const ScopedEnv clock{"QUIBBLETON_CLOCK", "virtual"};
  const ScopedEnv display{"QUIBBLETON_DISPLAY", "none"};
  const ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
};

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ProgramEndToEnd, WithoutMenuProgramTheSequenceRunsTwiceAndExits) {
  const std::string exe = ProgramBinary();
  ASSERT_FALSE(exe.empty()) << "no program probe";
  TempDir dir("qb-run-");
  const ScriptedQuit quit(dir.path());
  const ChildResult r = RunExecutable(exe, {exe, "a", "b"});
  const std::string seq = "shutdown\n" + DirectoryTraces(exe) + MenuTriesFailed();
  EXPECT_EQ(r.exitCode, 0);
  // Start-up's traces in order: the screen's, the directory search, (the font's lookup,) "Init OK".
  const size_t screen = r.out.find("BackBuffer is ");
  const size_t directory = r.out.find(DirectoryTraces(exe));
  EXPECT_LT(screen, directory) << r.out;
  EXPECT_NE(directory, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Init OK\n", directory), std::string::npos) << r.out;
  // The at-exit handlers in order: the end-of-program sequence (registered last, by start-up) first,
  // the console screen's (registered by the static initialisation before the runtime's) last.
  EXPECT_TRUE(EndsWith(r.out, seq + seq + "Cleaning up...")) << r.out;
  EXPECT_EQ(r.out.find("shutdown\n"), r.out.size() - (seq + seq + "Cleaning up...").size())
      << r.out;
}

// An error recorded and carried on from does not make the normal return of the main procedure a
// failure: the end is orderly and the status 0.
TEST(ProgramEndToEnd, ReturnAfterACarriedOnErrorEndsWithStatusZero) {
  const std::string exe = ProgramBinary();
  ASSERT_FALSE(exe.empty()) << "no program probe";
  TempDir dir("qb-run-");
  const ScriptedQuit quit(dir.path());
  const ChildResult r = RunExecutable(exe, {exe, "carry-on"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  const std::string seq = "shutdown\n" + DirectoryTraces(exe) + MenuTriesFailed();
  EXPECT_TRUE(EndsWith(r.out, seq + seq + "Cleaning up...")) << r.out;
}

// The binary copied (a link would resolve back to the build) into a directory that holds a stand-in
// menu program under one of the names the sequence tries. Where the kernel cannot start an ARM
// program by itself, the stand-in is started through a script, and sees the name it was started by
// as its argument 0.
TEST(ProgramEndToEnd, MenuProgramBesideTheExecutableIsStarted) {
  const std::string built = ProgramBinary();
  ASSERT_FALSE(built.empty()) << "no program probe";
  struct Case {
    std::vector<const char*> present;
    const char* argv0;
    const char* started;
  };
  const Case cases[] = {
      {{"gp2xmenu.pge"}, "gp2xmenu.gpe", "gp2xmenu.pge"},
      {{"gp2xmenu.pgu"}, "gp2xmenu.gpu", "gp2xmenu.pgu"},
      {{"gp2xmenu"}, "gp2xmenu", "gp2xmenu"},
      {{"gp2xmenu", "gp2xmenu.pgu", "gp2xmenu.pge"}, "gp2xmenu.gpe", "gp2xmenu.pge"},
  };
  const bool direct = test_support::KernelStartsProjectPrograms();
  for (const Case& c : cases) {
    const TempDir made("qb-menu-");
    const std::string dir = made.path();
    const ScriptedQuit quit(dir);
    const std::string exe = dir + "/quibbleton";
    fs::copy_file(built, exe);
    for (const char* name : c.present) {
      ASSERT_TRUE(test_support::InstallProgram(QB_MENU_STAND_IN, dir + "/" + name));
    }
    // Run from elsewhere: the sequence must look in the program's own directory.
    const ChildResult r = RunExecutable(exe, {exe});
    EXPECT_EQ(r.exitCode, 5) << c.argv0;
    // Everything printed before the exec reached the pipe, and nothing of ours follows the menu.
    // (No font beside the copy: its lookup's lines come between the directory and "Init OK".)
    const size_t directory = r.out.find(DirectoryTraces(exe));
    EXPECT_NE(directory, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Init OK\n", directory), std::string::npos) << r.out;
    const std::string argv0 = direct ? c.argv0 : c.started;
    EXPECT_TRUE(EndsWith(r.out, "shutdown\n" + DirectoryTraces(exe) +
                                    "menu started: argv0=" + argv0 + " argc=1 cwd=" + dir + "\n"))
        << c.argv0 << "\n"
        << r.out;
  }
}

}  // namespace

}  // namespace program_test
