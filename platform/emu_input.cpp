// Buttons and touches: the state the emulated devices deliver, the input script, and screen pixels
// turned into raw touch samples through the inverse of the touch calibration.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/emu_state.h"
#include "platform/hw.h"

namespace emu::detail {

namespace {

// Seven coefficients in the file's order. ScreenToRaw maps X through a[0] and a[2] and Y through
// a[4] and a[5], each divided by a[6]. These defaults stand whenever LoadCalibration rejects the
// file.
struct Calibration {
  int64_t a[7] = {6203, 0, -1501397, 0, -4200, 16132680, 65536};
};

// The calibration the engine reads at its input device's opening: the first 200 bytes of the file,
// fields separated by blanks (not by line ends), seven of them, the divisor not 0, each saturated
// to 32 bits.
Calibration LoadCalibration() {
  Calibration cal;
  // Read again at every ScreenToRaw call, so a calibration file changed between touches takes
  // effect on the next one.
  FILE* f = hw::OpenConfig("/etc/pointercal", "r");
  if (f == nullptr) return cal;
  // One byte more than the read, so the terminator fits after a full 200 bytes. An empty file
  // gives n = 0 and no fields.
  char text[201];
  const size_t n = std::fread(text, 1, 200, f);
  std::fclose(f);
  text[n] = 0;
  int64_t v[7];
  int fields = 0;
  // Only blanks end a field. strtoll skips a leading line end, but the skip below does not stop at
  // one, so "1\n2 3" yields the fields 1 and 3. A token that is not a number still counts as a
  // field, with value 0.
  for (char* p = text; *p != 0 && fields < 7;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0) break;
    // The engine keeps each field in 32 bits, saturating.
    v[fields++] = std::clamp<int64_t>(std::strtoll(p, nullptr, 10), INT32_MIN, INT32_MAX);
    while (*p != 0 && *p != ' ' && *p != '\t') ++p;
  }
  // All seven values are taken, or none: a short file or a zero divisor keeps every default.
  if (fields < 7 || v[6] == 0) return cal;
  std::copy(v, v + 7, cal.a);
  return cal;
}

// The shift and the division differ on negative sums: -1 >> 16 is -1, but -1 / 65536 is 0.
int64_t Forward(const Calibration& c, int64_t gain, int64_t offset, int64_t raw) {
  const int64_t num = gain * raw + offset;
  return c.a[6] == 65536 ? num >> 16 : num / c.a[6];
}

// Estimates raw from the inverted formula, then tries the estimate and up to 4 either side for an
// exact hit. With the defaults, target 0 gives a guess of 1501397 / 6203 = 242. Forward(242) is
// -271 >> 16 = -1, and Forward(243) is 5932 >> 16 = 0, so 243 is returned.
uint16_t Inverse(const Calibration& c, int64_t gain, int64_t offset, int64_t target) {
  int64_t guess = 0;
  if (gain != 0) guess = (target * (c.a[6] == 65536 ? 65536 : c.a[6]) - offset) / gain;
  for (int64_t d = 0; d <= 4; ++d) {
    for (int64_t r : {guess + d, guess - d}) {
      if (r >= 0 && r <= 0xFFFF && Forward(c, gain, offset, r) == target)
        return static_cast<uint16_t>(r);
    }
  }
  // No raw value near the estimate: the closest over the whole range.
  int64_t best = 0, bestDistance = INT64_MAX;
  // The fallback costs 65536 evaluations. On equal distances the lowest raw value wins, because
  // the comparison is strict.
  for (int64_t r = 0; r <= 0xFFFF; ++r) {
    const int64_t distance = std::llabs(Forward(c, gain, offset, r) - target);
    if (distance < bestDistance) best = r, bestDistance = distance;
  }
  return static_cast<uint16_t>(best);
}

// Decimal digits, or 0x and hexadecimal digits; nothing else (no sign, no octal).
bool ParseNumber(const std::string& token, int64_t* out) {
  // "0x" alone is not hexadecimal here, so it fails as a decimal on its 'x'.
  const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
  const size_t first = hex ? 2 : 0;
  // An empty token, such as the rest of a lone "+" in a buttons step, is rejected.
  if (token.size() == first) return false;
  for (size_t i = first; i < token.size(); ++i) {
    if (!(hex ? std::isxdigit(static_cast<unsigned char>(token[i]))
              : std::isdigit(static_cast<unsigned char>(token[i])))) {
      return false;
    }
  }
  errno = 0;
  const unsigned long long v = std::strtoull(token.c_str() + first, nullptr, hex ? 16 : 10);
  // Values above INT64_MAX are refused, so the int64_t result is never negative.
  if (errno != 0 || v > static_cast<unsigned long long>(INT64_MAX)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// One line's step; false with the fault when the line is not understood. `w` holds the words.
bool ParseStep(const std::vector<std::string>& w, ScriptStep* step, std::string* fault) {
  auto bad = [&](const char* why) {
    *fault = why;
    return false;
  };
  // w is never empty, because ParseScript skips lines with no words.
  if (w[0] != "frame" && w[0] != "read") return bad("expected 'frame N ACTION' or 'read N ACTION'");
  int64_t count;
  if (w.size() < 2 || !ParseNumber(w[1], &count))
    return bad("the count after frame or read is a number from 0 up");
  if (w.size() < 3) return bad("no action");
  step->trigger = w[0] == "frame" ? ScriptTrigger::kFrame : ScriptTrigger::kRead;
  step->count = static_cast<uint64_t>(count);
  const std::string& a = w[2];
  const size_t args = w.size() - 3;
  auto num = [&](size_t i, int64_t lo, int64_t hi, int64_t* out) {
    return ParseNumber(w[3 + i], out) && *out >= lo && *out <= hi;
  };
  if (a == "buttons") {
    // The operator is read only when exactly one argument follows, so w[3] exists, and a word is
    // never empty.
    const char op = args == 1 ? w[3][0] : 0;
    if (op != '+' && op != '-' && op != '=') return bad("buttons takes +BIT, -BIT or =MASK");
    int64_t v;
    if (!ParseNumber(w[3].substr(1), &v)) return bad("buttons takes +BIT, -BIT or =MASK");
    if (op == '=') {
      if (v > 0xFFFFFFFFLL) return bad("a button mask has 32 bits");
      step->action = ScriptAction::kButtonsSet;
    } else {
      // RunStep shifts 1u by this bit, so the bit must stay below 32.
      if (v > 31) return bad("button bits are 0 to 31");
      step->action = op == '+' ? ScriptAction::kButtonsPress : ScriptAction::kButtonsRelease;
    }
    step->a = v;
  } else if (a == "touch" && args == 1 && w[3] == "up") {
    step->action = ScriptAction::kTouchUp;
  } else if (a == "touch") {
    if (args != 2) return bad("touch takes X Y or up");
    if (!num(0, 0, kScreenWidth - 1, &step->a) || !num(1, 0, kScreenHeight - 1, &step->b)) {
      return bad("touch needs a screen pixel: X 0 to 319, Y 0 to 239");
    }
    step->action = ScriptAction::kTouch;
  } else if (a == "raw" || a == "queue") {
    if (args != 3 || !num(0, 0, 0xFFFF, &step->a) || !num(1, 0, 0xFFFF, &step->b) ||
        !num(2, 0, 0xFFFF, &step->c)) {
      return bad("raw samples are three 16-bit numbers");
    }
    step->action = a == "raw" ? ScriptAction::kRaw : ScriptAction::kQueue;
  } else if (a == "screenshot") {
    if (args != 1) return bad("screenshot takes one file name");
    step->action = ScriptAction::kScreenshot;
    // The file name is one word, so it cannot contain blanks.
    step->path = w[3];
  } else if (a == "quit") {
    if (args != 0) return bad("quit takes nothing");
    step->action = ScriptAction::kQuit;
  } else {
    return bad("unknown action");
  }
  return true;
}

void RunStep(State& s, const ScriptStep& step) {
  switch (step.action) {
    case ScriptAction::kButtonsPress: s.buttons |= 1u << step.a; break;
    case ScriptAction::kButtonsRelease: s.buttons &= ~(1u << step.a); break;
    case ScriptAction::kButtonsSet: s.buttons = static_cast<uint32_t>(step.a); break;
    case ScriptAction::kTouch:
      TouchScreen(static_cast<int>(step.a), static_cast<int>(step.b));
      break;
    case ScriptAction::kTouchUp: TouchUp(); break;
    case ScriptAction::kRaw:
      TouchRaw(static_cast<uint16_t>(step.a), static_cast<uint16_t>(step.b),
               static_cast<uint16_t>(step.c));
      break;
    case ScriptAction::kQueue:
      QueueTouchRaw(static_cast<uint16_t>(step.a), static_cast<uint16_t>(step.b),
                    static_cast<uint16_t>(step.c));
      break;
    case ScriptAction::kScreenshot:
      // Once frame writing has failed, screenshots are skipped. A failed write is reported with
      // its errno.
      if (!s.framesFailed && !WriteFramePng(step.path, s.frame)) FrameWriteError(step.path, errno);
      break;
    case ScriptAction::kQuit: s.quit = true; break;
  }
}

}  // namespace

// Stops at the first line it does not understand. Steps parsed before that line stay in *steps.
// Line numbers count blank and comment-only lines. Extraction with >> treats '\r' as a blank, so
// files with CRLF line ends parse too.
bool ParseScript(const std::string& text, std::vector<ScriptStep>* steps, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    std::string code = line;
    const size_t hash = code.find('#');
    if (hash != std::string::npos) code.resize(hash);
    std::istringstream words(code);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    if (w.empty()) continue;
    ScriptStep step{};
    std::string fault;
    if (!ParseStep(w, &step, &fault)) {
      // The line has a non-blank character here, because it produced words. The message quotes it
      // trimmed, with any comment still included.
      const size_t first = line.find_first_not_of(" \t");
      const size_t last = line.find_last_not_of(" \t\r");
      *error = "line " + std::to_string(lineNumber) + " \"" + line.substr(first, last + 1 - first) +
               "\": " + fault;
      return false;
    }
    steps->push_back(step);
  }
  return true;
}

void ResetInput() {
  State& s = S();
  s.buttons = 0;
  s.windowButtons = 0;
  s.quit = false;
  s.touch = TouchSample{0, 0, 0};
  s.touchQueue.clear();
  s.gpioFailLeft = s.config.gpioFailReads;
  s.touchFailLeft = s.config.touchFailReads;
  s.buttonReads = 0;
  s.touchReads = 0;
  s.frameSteps.clear();
  s.readSteps.clear();
  // Each list holds indices into s.script. The stable sort keeps steps with equal counts in file
  // order.
  for (size_t i = 0; i < s.script.size(); ++i) {
    (s.script[i].trigger == ScriptTrigger::kFrame ? s.frameSteps : s.readSteps).push_back(i);
  }
  auto byCount = [&](size_t x, size_t y) { return s.script[x].count < s.script[y].count; };
  std::stable_sort(s.frameSteps.begin(), s.frameSteps.end(), byCount);
  std::stable_sort(s.readSteps.begin(), s.readSteps.end(), byCount);
  s.scriptFrameNext = 0;
  s.readStepNext = 0;
}

// Runs every pending step whose count has been reached. Several can run in one call, and each runs
// once because the index only advances. A count of 0 fires at the first call.
void RunFrameTriggers() {
  State& s = S();
  while (s.scriptFrameNext < s.frameSteps.size() &&
         s.script[s.frameSteps[s.scriptFrameNext]].count <= s.frames) {
    RunStep(s, s.script[s.frameSteps[s.scriptFrameNext++]]);
  }
}

// Keyed on the number of button reads rather than on frames.
void RunReadTriggers() {
  State& s = S();
  while (s.readStepNext < s.readSteps.size() &&
         s.script[s.readSteps[s.readStepNext]].count <= s.buttonReads) {
    RunStep(s, s.script[s.readSteps[s.readStepNext++]]);
  }
}

uint32_t CurrentButtonMask() {
  const State& s = S();
  // A script quit adds bits 16 and 17 to whatever is pressed, whether by the script or in the
  // window.
  return s.buttons | s.windowButtons | (s.quit ? 3u << 16 : 0);
}

}  // namespace emu::detail

namespace emu {

using namespace detail;

void SetButtons(uint32_t mask) {
  EnsureConfigured();
  // This replaces the scripted mask only: window buttons are still ORed in by CurrentButtonMask.
  S().buttons = mask;
}
uint32_t Buttons() {
  EnsureConfigured();
  return CurrentButtonMask();
}

void ScreenToRaw(int x, int y, uint16_t* rawX, uint16_t* rawY) {
  const Calibration c = LoadCalibration();
  *rawX = Inverse(c, c.a[0], c.a[2], x);
  *rawY = Inverse(c, c.a[4], c.a[5], y);
}

void TouchScreen(int x, int y) {
  uint16_t rx, ry;
  ScreenToRaw(x, y, &rx, &ry);
  // Every screen touch is delivered with a fixed pressure of 200.
  TouchRaw(200, rx, ry);
}

void TouchUp() {
  EnsureConfigured();
  // The raw position stays in place; only the pressure drops to 0.
  S().touch.pressure = 0;
}

void TouchRaw(uint16_t pressure, uint16_t rawX, uint16_t rawY) {
  EnsureConfigured();
  S().touch = TouchSample{pressure, rawX, rawY};
}

void QueueTouchRaw(uint16_t pressure, uint16_t rawX, uint16_t rawY) {
  EnsureConfigured();
  S().touchQueue.push_back(TouchSample{pressure, rawX, rawY});
}

}  // namespace emu
