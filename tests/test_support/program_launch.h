// Starting a program of the project from a test. The ARM build's tests run on a PC through
// qemu-arm, and a machine need not have binfmt_misc, which would let the kernel start an ARM
// program by itself: such programs are started through the same emulator. The build names the
// emulator's command in QB_TEST_EMULATOR, one string literal per word; without it programs start
// directly.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace test_support {

inline std::vector<std::string> EmulatorCommand() {
#ifdef QB_TEST_EMULATOR
  return {QB_TEST_EMULATOR};
#else
  return {};
#endif
}

// The words that run `argv` (argv[0] being the program's path, as the program sees it), through
// the emulator when there is one.
inline std::vector<std::string> ProgramCommand(const std::string& path,
                                               const std::vector<std::string>& argv) {
  std::vector<std::string> words = EmulatorCommand();
  if (!words.empty() && !argv.empty() && argv[0] != path) {
    // qemu-user's option for an argument 0 other than the program's path.
    words.push_back("-0");
    words.push_back(argv[0]);
  }
  words.push_back(path);
  for (size_t i = 1; i < argv.size(); ++i) words.push_back(argv[i]);
  return words;
}

// execv of the program at `path` with `argv`; returns only when the program could not be started.
inline void ExecProgram(const std::string& path, const std::vector<std::string>& argv) {
  const std::vector<std::string> words = ProgramCommand(path, argv);
  std::vector<char*> args;
  for (const std::string& w : words) args.push_back(const_cast<char*>(w.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
}

// A shell command line that runs the program with its arguments (each quoted), for std::system.
inline std::string ShellCommand(const std::string& path,
                                const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string line;
  for (const std::string& w : ProgramCommand(path, argv)) {
    if (!line.empty()) line += ' ';
    line += '\'';
    for (char c : w) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

// Whether the kernel starts a program of the project by itself, as it must when the engine execs
// one (not through these helpers): natively, or under an emulator that binfmt_misc knows.
inline bool KernelStartsProjectPrograms() {
  return EmulatorCommand().empty() || access("/proc/sys/fs/binfmt_misc/qemu-arm", F_OK) == 0;
}

// Puts the program at `destination` for the engine to exec: a copy, or where the kernel cannot
// start it, a script that starts it through the emulator (the argument 0 that the program then
// sees is the path the script was started by).
inline bool InstallProgram(const std::string& program, const std::string& destination) {
  std::FILE* out = std::fopen(destination.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = true;
  if (KernelStartsProjectPrograms()) {
    std::FILE* in = std::fopen(program.c_str(), "rb");
    if (in == nullptr) ok = false;
    char buffer[65536];
    for (size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
      ok = std::fwrite(buffer, 1, n, out) == n;
    }
    if (in != nullptr) std::fclose(in);
  } else {
    std::string words;
    for (const std::string& w : EmulatorCommand()) words += "'" + w + "' ";
    ok = std::fprintf(out, "#!/bin/sh\nexec %s-0 \"$0\" '%s' \"$@\"\n", words.c_str(),
                      program.c_str()) > 0;
  }
  ok = std::fclose(out) == 0 && ok;
  return ok && chmod(destination.c_str(), 0755) == 0;
}

}  // namespace test_support
