// The cost of one frame of the game, in instructions, against the console's budget.
//
//   game_frame_bench [PROGRAM]
//
// Runs the program under valgrind's callgrind with a scripted game (the options panel, ten guesses
// by touch and the stick) and counts the instructions executed inside the game's loop passes only.
// The virtual clock moves 20 ms at every reading, so the frame pacing finds its deadline passed at
// once and its busy wait costs next to nothing. The console stand-in's own work behind the hardware
// seam (the blitter and display it emulates, the device files, the clock) is not counted either:
// on the console that is hardware, a register access or a system call. The last pass, which ends
// the program, is left out. The console runs at 200 MHz; at 60 frames a second a frame may take
// 3.33 million cycles, and the goal is a tenth of that.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kBudget = 200e6 / 60;

std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// The script: frames counted as the console shows them; the game's loop starts after frame 4.
std::string Script() {
  std::ostringstream s;
  int n = 6;
  auto tap = [&](int x, int y) {
    s << "frame " << n << " touch " << x << " " << y << "\nframe " << n + 1 << " touch up\n";
    n += 2;
  };
  auto press = [&](int bit) {
    s << "frame " << n << " buttons +" << bit << "\nframe " << n + 1 << " buttons -" << bit << "\n";
    n += 2;
  };
  press(9);  // the options panel, open for a while
  n += 30;
  press(4);
  press(9);
  for (int row = 0; row < 10; ++row) {
    for (int c = 0; c < 5; ++c) {
      for (int t = 0; t <= (c + row) % 3; ++t) tap(119 + 20 * c, 219 - 20 * row);
    }
    press(0);  // the stick on the cursor's digit
    tap(40, 200);
  }
  n += 40;
  tap(40, 100);  // exit
  return s.str();
}

// The number of calls of the function, from callgrind_annotate's call lines "=> ...name (Nx)".
double Calls(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(name + " (");
    if (line.find("=> ") == std::string::npos || at == std::string::npos) continue;
    return std::strtod(line.c_str() + at + name.size() + 2, nullptr);
  }
  return 0;
}

struct Cost {
  double instructions;
  std::string function;
};

// The lines of callgrind_annotate: "N (P%)  file:function" or "N  file:function".
std::vector<Cost> Parse(const std::string& text) {
  std::vector<Cost> costs;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    size_t i = line.find_first_not_of(' ');
    if (i == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[i]))) continue;
    std::string number;
    for (; i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == ',');
         ++i) {
      if (line[i] != ',') number += line[i];
    }
    const size_t colon = line.find(':', i);
    if (colon == std::string::npos) continue;
    size_t name = colon + 1;
    std::string function = line.substr(name);
    const size_t bracket = function.find(" [");
    if (bracket != std::string::npos) function.resize(bracket);
    costs.push_back({std::strtod(number.c_str(), nullptr), function});
  }
  return costs;
}

double Find(const std::vector<Cost>& costs, const std::string& prefix) {
  for (const Cost& c : costs)
    if (c.function.rfind(prefix, 0) == 0) return c.instructions;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : QB_PROGRAM;
  char dir[] = "/tmp/qbframebench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string folder = dir;
  std::ofstream(folder + "/game.script") << Script();
  const std::string out = folder + "/callgrind.out";
  const std::string command =
      "cd " + folder +
      " && SDL_AUDIODRIVER=dummy QUIBBLETON_DISPLAY=none QUIBBLETON_HOST_ROOT=" + folder +
      " QUIBBLETON_SCRIPT=" + folder + "/game.script QUIBBLETON_CLOCK=virtual:1700000000000:20000" +
      " valgrind --tool=callgrind --callgrind-out-file=" + out +
      " --collect-atstart=no '--toggle-collect=RunGamePass()' '--toggle-collect=hw::*' " + program +
      " > " + folder + "/stdout.txt 2> " + folder + "/valgrind.txt";
  std::printf("running the scripted game under callgrind...\n");
  std::fflush(stdout);
  if (std::system(command.c_str()) != 0) std::printf("(the program's exit status was not 0)\n");
  const std::vector<Cost> self = Parse(Run("callgrind_annotate --threshold=100 " + out));
  const std::string inclusiveText =
      Run("callgrind_annotate --inclusive=yes --threshold=100 " + out);
  const std::vector<Cost> inclusive = Parse(inclusiveText);
  const double passes = Calls(inclusiveText, "RunGamePass()") - 1;
  const double total = Find(inclusive, "RunGamePass()");
  const double ending = Find(inclusive, "EndCommand()");
  if (total <= 0 || passes <= 0) {
    std::fprintf(stderr, "no cost counted; see %s\n", folder.c_str());
    return 1;
  }
  const double perFrame = (total - ending) / passes;
  std::printf("%.0f loop passes\n", passes + 1);
  std::printf(
      "instructions per frame: %.0f (%.1f%% of the %.0f-cycle budget at 200 MHz and 60 frames/s)\n",
      perFrame, 100.0 * perFrame / kBudget, kBudget);
  std::printf("costliest functions (own instructions per frame):\n");
  int shown = 0;
  for (const Cost& c : self) {
    if (c.function.empty() || c.function.find("???") != std::string::npos) continue;
    std::printf("  %10.0f  %s\n", c.instructions / passes, c.function.c_str());
    if (++shown == 3) break;
  }
  std::string keep = "rm -rf " + folder;
  if (std::system(keep.c_str()) != 0) return 1;
  return 0;
}
