// Quibbleton's media slots and screen layout, as the game language holds them: doubles.
//
// The board on the 320 x 240 screen: five columns 20 pixels apart, ten guess rows 20 pixels apart,
// guess row k (1 = first) at y kFirstRowY - 20 (k - 1); the guess being entered sits one row above
// the last submitted one. Each column has three x positions: the cell frame's, the entry cell's
// (touch box and cursor) and the digit's. The side panel's buttons stand in a column on the left.
#pragma once

// A rectangle on the screen: x, y, width, height.
struct ScreenBox {
  double x, y, w, h;
};

// Sprite slots.
constexpr double kSpriteCursor = 2;        // the button-driven cursor on the board
constexpr double kSpriteOptionCursor = 3;  // the cursor on the options panel
constexpr double kSpriteSplash = 10;
constexpr double kSpriteButtons = 100;   // the side panel's button column
constexpr double kSpriteCheckOff = 101;  // CHECK while the guess repeats a digit
constexpr double kSpriteCheckOn = 102;   // CHECK while the guess can be submitted
constexpr double kSpriteCellFrame = 120;
constexpr double kSpriteMisplaced = 200;
constexpr double kSpriteExact = 201;
constexpr double kSpriteInfoBox = 300;
constexpr double kSpriteOptionBox = 301;
constexpr double kSpriteSmile = 900;

// Font and sound slots.
constexpr double kFontMain = 1;
constexpr double kFontCredits = 2;
constexpr double kSoundWin = 0;
constexpr double kSoundLoss = 1;

// The board.
constexpr double kColumnStep = 20;
constexpr double kRowStep = 20;
constexpr double kCellFrameX = 109;  // column 0's cell frame; the frames start at y kCellFrameY
constexpr double kCellFrameY = 29;
constexpr double kEntryX = 110;      // column 0's entry cell, the cursor's leftmost stop
constexpr double kLastEntryX = 190;  // column 4's entry cell, the cursor's rightmost stop
constexpr double kEntrySize = 15;    // the cursor's and the entry cells' box for the buttons
constexpr double kDigitX = 112;      // column 0's digit in the guess rows and the code box
constexpr double kFirstRowY = 210;
constexpr double kCodeY = 10;  // the hidden code's digits and the countdown
// The code box, and its cover while the game runs.
constexpr ScreenBox kCodeBox = {109, 9, 98, 18};
constexpr ScreenBox kCodeCover = {110, 10, 96, 16};
// The scores right of each guess row: count, then its sprite.
constexpr double kMisplacedCountX = 225;
constexpr double kMisplacedSpriteX = 240;
constexpr double kExactCountX = 275;
constexpr double kExactSpriteX = 290;

// The side panel's touch boxes.
constexpr ScreenBox kNewGameBox = {10, 20, 70, 24};
constexpr ScreenBox kOptionsBox = {10, 50, 70, 28};
constexpr ScreenBox kExitBox = {10, 90, 70, 28};
constexpr ScreenBox kCheckBox = {10, 180, 66, 40};
// The green light over the new-game button (for one frame) and over the options button (while the
// panel is open).
constexpr ScreenBox kNewGameLight = {6, 8, 74, 37};
constexpr ScreenBox kOptionsLight = {6, 49, 74, 35};
// The options panel's two options; the cursor steps between their rows.
constexpr double kOptionBoxX = 82;
constexpr double kHideOptionY = 50;
constexpr double kTimeOptionY = 80;
constexpr double kOptionStep = 30;
constexpr ScreenBox kHideOptionBox = {80, kHideOptionY, 160, 20};
constexpr ScreenBox kTimeOptionBox = {kOptionBoxX, kTimeOptionY, 160, 20};
// The CHECK sprite and its label.
constexpr double kCheckSpriteX = 8;
constexpr double kCheckSpriteY = 178;
constexpr double kCheckTextX = 14;
constexpr double kCheckTextY = 192;
