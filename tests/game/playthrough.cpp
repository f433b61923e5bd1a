/*
 * Turns a play-through script into the program's input script, runs the program in a child process
 * with a virtual clock, then checks its exit status, standard output and screenshots. Run reads
 * the script once, moving a frame counter, tracking the entry row and writing input and screenshot
 * lines. RunProgram executes them, and the probes are judged afterwards against the saved PNGs.
 * Screens are compared as 16-bit 565 values, with font 1's black pixels marked 0xFFFF so only ink
 * counts. The learned code is shared: "learn" fills it, and the word "code" and @enter code read
 * it.
 */
#include "tests/game/playthrough.h"

#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/test_support/program_launch.h"

namespace playthrough {

namespace {

// Frames 1 to 4 are the screen's opening, the blank display, "Loading..." and the splash; frame 5
// is the first new game's, and the game's loop reads the input set after it.
constexpr int kFirstGameFrame = 5;

// A missing file gives an empty string, which the readers then reject as too short.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pictures as the 16-bit screen holds them.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint16_t> px;
  // Reads outside the picture give 0xFFFF, the same value ReadBmp gives transparent glyph pixels.
  uint16_t At(int x, int y) const {
    return x >= 0 && y >= 0 && x < w && y < h ? px[size_t(y * w + x)] : 0xFFFF;
  }
};

// Drops the low bits of each channel: (0, 252, 0) gives 0x07E0 and (25, 25, 25) gives 0x18C3.
uint16_t To565(unsigned r, unsigned g, unsigned b) {
  return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

bool ReadPng(const std::string& path, Picture* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows of width*3 bytes.
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return false;
  out->w = int(image.width);
  out->h = int(image.height);
  out->px.resize(size_t(out->w * out->h));
  for (size_t i = 0; i < out->px.size(); ++i)
    out->px[i] = To565(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
  return true;
}

// A 24-bit BMP (the game's font pictures).
bool ReadBmp(const std::string& path, Picture* out) {
  // Assumes 24 bits and pixel data at offset 54 without checking the header fields.
  const std::string b = ReadAll(path);
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
  };
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  out->w = int(u32(18));
  out->h = int(u32(22));
  const size_t stride = (3 * size_t(out->w) + 3) & ~size_t(3);
  if (b.size() < 54 + stride * size_t(out->h)) return false;
  out->px.resize(size_t(out->w * out->h));
  for (int y = 0; y < out->h; ++y) {
    const size_t row = 54 + stride * size_t(out->h - 1 - y);
    for (int x = 0; x < out->w; ++x) {
      const size_t p = row + 3 * size_t(x);
      const bool keyed = b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 0;
      // Transparent glyph pixels become a value no screen pixel comparison uses.
      out->px[size_t(y * out->w + x)] =
          keyed ? 0xFFFF : To565(uint8_t(b[p + 2]), uint8_t(b[p + 1]), uint8_t(b[p]));
    }
  }
  return true;
}

// Loaded on first use and kept; a failed load leaves w at 0, so the next call tries again.
const Picture& Font() {
  static Picture font;
  if (font.w == 0 && !ReadBmp(std::string(MEDIA_ROOT) + "/Media/smalfont.bmp", &font)) {
    std::fprintf(stderr, "playthrough: no font picture\n");
  }
  return font;
}

// Font 1's character c drawn at (x, y): every ink and outline pixel of the glyph is on the screen.
bool GlyphAt(const Picture& screen, int x, int y, char c) {
  const Picture& font = Font();
  if (font.w == 0) return false;
  // Cells are 10 by 16, 16 to a row: '5' (53) sits at (50, 48).
  const int gx = (uint8_t(c) % 16) * 10, gy = (uint8_t(c) / 16) * 16;
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 10; ++i) {
      const uint16_t g = font.At(gx + i, gy + j);
      if (g != 0xFFFF && screen.At(x + i, y + j) != g) return false;
    }
  return true;
}

char DigitAt(const Picture& screen, int x, int y) {
  for (char c = '0'; c <= '9'; ++c)
    if (GlyphAt(screen, x, y, c)) return c;
  return '-';
}

std::string Digits(const Picture& screen, int x, int y, int count) {
  std::string s;
  // Digit cells stand 20 pixels apart; an unreadable cell gives '-'.
  for (int i = 0; i < count; ++i) s += DigitAt(screen, x + 20 * i, y);
  return s;
}

// The wanted characters of a probe; the word "code" stands for the learned code's five digits.
std::string Joined(const std::vector<std::string>& words, size_t from,
                   const std::vector<int>& learned) {
  std::string s;
  // From index `from`, words are concatenated; for "row 4 9 3 8 7 1 0 5" from 2 this gives
  // "9387105".
  for (size_t i = from; i < words.size(); ++i) {
    if (words[i] == "code") {
      for (int d : learned) s += char('0' + d);
    } else {
      s += words[i];
    }
  }
  return s;
}

// '?' matches any digit.
bool Matches(const std::string& got, const std::string& want) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i)
    if (want[i] != got[i] && !(want[i] == '?' && got[i] != '-')) return false;
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

struct Probe {
  int frame;
  std::string shot;
  std::vector<std::string> words;  // after "@expect"
};

// Runs the program; returns its exit status (-1 when it had to be stopped).
int RunProgram(const Options& o, const std::string& scriptPath, const std::string& outPath) {
  // In the child, exit codes 120, 121 and 127 report a failed chdir, stdout redirect or exec; the
  // parent sees them as ordinary statuses.
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(o.workDir.c_str()) != 0) _exit(120);
    FILE* out = std::freopen(outPath.c_str(), "w", stdout);
    if (out == nullptr) _exit(121);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("QUIBBLETON_SCRIPT", scriptPath.c_str(), 1);
    setenv("QUIBBLETON_DISPLAY", "none", 1);
    setenv("QUIBBLETON_HOST_ROOT", o.hostRoot.c_str(), 1);
    char clock[64];
    // With no decimals, the default start gives "virtual:1700000000000".
    std::snprintf(clock, sizeof clock, "virtual:%.0f", o.clockStartMs);
    setenv("QUIBBLETON_CLOCK", clock, 1);
    unsetenv("DISPLAY");
    test_support::ExecProgram(o.program, {o.program});
    _exit(127);
  }
  int status = 0;
  // Polls 1200 times at 100 ms, giving 120 seconds.
  for (int waited = 0; waited < 1200; ++waited) {  // two minutes at most
    // A child ended by a signal counts as -1, the same as one that had to be killed.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(100000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

Result Run(const std::string& script, const Options& options, std::vector<int>* learned) {
  Result result;
  const std::string shots = options.hostRoot + "/shots";
  std::filesystem::create_directories(shots);
  std::ostringstream lines;
  std::vector<Probe> probes;
  std::vector<std::string> stdoutWanted, stdoutUnwanted;
  // -2 means no @status line, so any status is accepted.
  int wantStatus = -2;
  int n = 0, row = 0;
  int digits[5] = {0, 0, 0, 0, 0};
  // Pen down at frame n and up at n+frames, then the counter moves past the release: from n=5 a
  // tap writes down at 5 and up at 6 and leaves n at 7.
  auto tap = [&](int x, int y, int frames) {
    lines << "frame " << n << " touch " << x << " " << y << "\n";
    lines << "frame " << n + frames << " touch up\n";
    n += frames + 1;
  };
  std::istringstream in(script);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> w = Words(line);
    // Empty lines and lines not starting with '@' go to the input script unchanged.
    if (w.empty() || w[0][0] != '@') {
      lines << line << "\n";
      continue;
    }
    const std::string& op = w[0];
    auto arg = [&](size_t i) { return i < w.size() ? std::atoi(w[i].c_str()) : 0; };
    if (op == "@start") {
      n = kFirstGameFrame;
    } else if (op == "@at") {
      n = arg(1);
    } else if (op == "@wait") {
      n += arg(1);
    } else if (op == "@tap") {
      tap(arg(1), arg(2), 1);
    } else if (op == "@hold") {
      tap(arg(1), arg(2), arg(3));
    } else if (op == "@press") {
      const int frames = w.size() > 2 ? arg(2) : 1;
      std::istringstream bits(w.size() > 1 ? w[1] : "");
      // Every bit of "5+8" is pressed at n and released at n+frames; the counter then moves once
      // for the whole group.
      for (std::string bit; std::getline(bits, bit, '+');) {
        lines << "frame " << n << " buttons +" << bit << "\n";
        lines << "frame " << n + frames << " buttons -" << bit << "\n";
      }
      n += frames + 1;
    } else if (op == "@enter") {
      // Cells only count up, wrapping at 10: going from 7 to 2 takes five taps on that cell. The
      // fixture's digits must match the screen's, which @newgame keeps true after a new game.
      int want[5];
      for (int c = 0; c < 5; ++c) {
        // With a learned code of any size other than five, @enter code enters 0 0 0 0 0.
        want[c] = w.size() > 1 && w[1] == "code"
                      ? (learned->size() == 5 ? (*learned)[size_t(c)] : 0)
                      : arg(size_t(c + 1));
      }
      for (int c = 0; c < 5; ++c) {
        while (digits[c] != want[c]) {
          // Cell c is tapped at x 119+20c; board row 0 is at y 219 and each checked row moves the
          // entry row up by 20.
          tap(119 + 20 * c, 219 - 20 * row, 1);
          digits[c] = (digits[c] + 1) % 10;
        }
      }
    } else if (op == "@check") {
      tap(40, 200, 1);
      ++row;
    } else if (op == "@newgame") {
      // Only the fixture's tracking is reset; no input line is written.
      for (int& d : digits) d = 0;
      row = 0;
    } else if (op == "@expect") {
      // The screenshot is of frame n, taken before any input written later for that frame is read.
      Probe p{
          n, shots + "/probe-" + std::to_string(probes.size()) + ".png", {w.begin() + 1, w.end()}};
      lines << "frame " << n << " screenshot " << p.shot << "\n";
      probes.push_back(p);
    } else if (op == "@stdout") {
      // The offset skips "@stdout" and one space; @nostdout below skips its ten characters the
      // same way.
      stdoutWanted.push_back(line.substr(line.find("@stdout") + 8));
    } else if (op == "@nostdout") {
      stdoutUnwanted.push_back(line.substr(line.find("@nostdout") + 10));
    } else if (op == "@status") {
      wantStatus = arg(1);
    } else {
      result.failures.push_back("unknown line: " + line);
    }
  }
  const std::string scriptPath = options.hostRoot + "/play.script",
                    outPath = options.hostRoot + "/stdout.txt";
  // The probes are judged only after the whole run, so their order here does not affect the
  // program.
  std::ofstream(scriptPath) << lines.str();
  result.status = RunProgram(options, scriptPath, outPath);
  result.out = ReadAll(outPath);
  if (wantStatus != -2 && result.status != wantStatus) {
    result.failures.push_back("exit status " + std::to_string(result.status) + ", wanted " +
                              std::to_string(wantStatus));
  }
  for (const std::string& text : stdoutWanted) {
    if (result.out.find(text) == std::string::npos)
      result.failures.push_back("no \"" + text + "\" on standard output");
  }
  for (const std::string& text : stdoutUnwanted) {
    if (result.out.find(text) != std::string::npos)
      result.failures.push_back("\"" + text + "\" on standard output");
  }

  for (const Probe& p : probes) {
    Picture screen;
    const std::string where = "frame " + std::to_string(p.frame) + ": ";
    if (!ReadPng(p.shot, &screen)) {
      result.failures.push_back(where + "no screenshot");
      continue;
    }
    const std::vector<std::string>& w = p.words;
    const std::string what = w.empty() ? "" : w[0];
    auto fail = [&](const std::string& text) { result.failures.push_back(where + text); };
    if (what == "code") {
      const std::string got = Digits(screen, 112, 10, 5), want = Joined(w, 1, *learned);
      if (!Matches(got, want)) fail("code " + got + ", wanted " + want);
    } else if (what == "learn") {
      const std::string got = Digits(screen, 112, 10, 5);
      // Five entries are pushed even when a cell is unread; the failure below reports that case.
      learned->clear();
      for (char c : got) learned->push_back(c - '0');
      if (got.find('-') != std::string::npos) fail("no code to learn: " + got);
    } else if (what == "covered" || what == "uncovered") {
      bool covered = true;
      // Covered means every pixel of x 110..205, y 10..25 equals 0x18C3, the packed (25, 25, 25).
      for (int y = 10; y <= 25; ++y)
        for (int x = 110; x <= 205; ++x) covered = covered && screen.At(x, y) == To565(25, 25, 25);
      if (covered != (what == "covered")) fail("the code is not " + what);
    } else if (what == "row" && w.size() >= 3) {
      // Row k is at y 210-20(k-1), so row 1 is at 210 and row 4 at 150; the misplaced count is
      // read at x 225 and the exact count at 275.
      const int k = std::atoi(w[1].c_str()), y = 210 - 20 * (k - 1);
      const std::string got =
          Digits(screen, 112, y, 5) + DigitAt(screen, 225, y) + DigitAt(screen, 275, y);
      const std::string want = Joined(w, 2, *learned);
      if (!Matches(got, want)) fail("row " + w[1] + " " + got + ", wanted " + want);
    } else if (what == "entry" && w.size() >= 3) {
      const int r = std::atoi(w[1].c_str());
      // Entry row r is at y 210-20r, so board row 0 is at 210.
      const std::string got = Digits(screen, 112, 210 - 20 * r, 5), want = Joined(w, 2, *learned);
      if (!Matches(got, want)) fail("entry row " + w[1] + " " + got + ", wanted " + want);
    } else if ((what == "glyph" || what == "noglyph") && w.size() >= 4) {
      const bool there = GlyphAt(screen, std::atoi(w[1].c_str()), std::atoi(w[2].c_str()), w[3][0]);
      if (there != (what == "glyph")) fail(what + " " + w[1] + " " + w[2] + " " + w[3]);
    } else if ((what == "pixel" || what == "nopixel" || what == "sprite") && w.size() >= 6) {
      const uint16_t got = screen.At(std::atoi(w[1].c_str()), std::atoi(w[2].c_str()));
      uint16_t want;
      if (what == "sprite") {
        // A pixel of one of the game's pictures: sprite X Y FILE LX LY.
        Picture picture;
        const std::string file = std::string(MEDIA_ROOT) + "/Media/" + w[3];
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0) {
          ReadPng(file, &picture);
        } else {
          ReadBmp(file, &picture);
        }
        want = picture.At(std::atoi(w[4].c_str()), std::atoi(w[5].c_str()));
        // BMP black reads as 0xFFFF, so it is turned back into 565 black for the comparison.
        if (want == 0xFFFF) want = 0;  // black
      } else {
        want = To565(unsigned(std::atoi(w[3].c_str())), unsigned(std::atoi(w[4].c_str())),
                     unsigned(std::atoi(w[5].c_str())));
      }
      // pixel and sprite pass on equality, nopixel passes on difference.
      if ((got == want) != (what != "nopixel")) {
        char text[96];
        std::snprintf(text, sizeof text, "%s %s %s is %04X, wanted %s%04X", what.c_str(),
                      w[1].c_str(), w[2].c_str(), got, what == "nopixel" ? "not " : "", want);
        fail(text);
      }
    } else {
      fail("unknown probe");
    }
  }
  return result;
}

}  // namespace playthrough
