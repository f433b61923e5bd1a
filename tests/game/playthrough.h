// Play-throughs of the real program under the console stand-in: a script of touches and buttons
// keyed to shown frames, the virtual clock, screenshots at chosen frames, and probes of those
// pictures and of the program's output.
//
// A play-through script is the stand-in's input script plus lines of its own, starting with '@',
// that move a frame counter along and turn into input lines or checks:
//   @start                     the counter := the first new game's frame (the loop reads what
//   follows)
//   @at N                      the counter := N
//   @wait N                    the counter += N
//   @tap X Y                   pen down after frame n, up after n + 1; the counter += 2
//   @hold X Y N                pen down for N frames, then up
//   @press BIT[+BIT] [N]       buttons held for N frames (1), then released for one
//   @enter D D D D D           taps on the entry row's cells until they show these digits
//   @enter code                the same with the code the fixture learned
//   @check                     a tap on CHECK; the entry row moves up
//   @newgame                   resets the fixture's entry row to 0 0 0 0 0 at row 0
//   @expect WHAT...            a screenshot of the frame shown now, checked:
//       code D D D D D         the code box's digits
//       covered | uncovered    the dark cover over the code, or not
//       row K D D D D D M E    guess row k's digits and its misplaced and exact counts
//       entry R D D D D D      the entry row at board row R
//       glyph X Y C            font 1's character C at (X, Y)
//       noglyph X Y C          not that character there
//       pixel X Y R G B        one pixel, compared as the 16-bit screen keeps it (nopixel: not it)
//       sprite X Y FILE LX LY  the screen pixel equals pixel (LX, LY) of Media/FILE (BMP or PNG)
//       learn                  reads the code box into the learned code
//     Digits: '-' for no digit, '?' for any digit, the word "code" for the learned code's five.
//   @stdout TEXT               standard output holds this text (@nostdout: does not)
//   @status N                  the exit status
// Every other line goes to the stand-in as it stands.
#pragma once

#include <string>
#include <vector>

namespace playthrough {

struct Result {
  int status = -1;
  std::string out;
  std::vector<std::string> failures;  // probes that did not hold
};

struct Options {
  std::string program;   // the executable (or a link to it)
  std::string workDir;   // the working directory it starts in
  std::string hostRoot;  // the stand-in's host root
  double clockStartMs = 1700000000000.0;
};

// Runs one play-through script. `learned` is the code the probes "learn" fill in and "@enter code"
// uses (five digits).
Result Run(const std::string& script, const Options& options, std::vector<int>* learned);

}  // namespace playthrough
