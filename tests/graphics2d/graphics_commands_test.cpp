/*
 * Tests the graphics commands the game calls, checking each one's effect on the fixture's device,
 * the console screen's static state and standard output. The Commands fixture adds to
 * DeviceFixture a temporary directory that serves as both the pack-slot and the extract directory,
 * and it resets the current font index. On teardown it clears the frame step hook and releases the
 * pack slots before the device fixture tears down. Pictures are written into that directory as
 * small BMP files through SolidBmp and loaded back by path.
 */
#include "graphics2d/graphics_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "runtime/frame_hook.h"
#include "storage/media_container.h"
#include "tests/graphics2d/device_fixture.h"
#include "tests/graphics2d/picture_fixtures.h"
#include "tools/container_writer.h"

namespace graphics_commands_test {

using namespace screen_test;
using test_support::StdoutOf;

namespace {

EngineString Text(const std::string& s) { return EngineString::FromText(s.c_str()); }

class Commands : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    CreatePackSlots(Text(dir.path()));
    SetExtractDirectory((dir / "").c_str());
    CurrentFontIndex = 0;
  }
  void TearDown() override {
    // A hook left set by a test such as the fade would otherwise keep running on later
    // presentations.
    SetFrameStepHook(nullptr);
    ReleasePackSlots();
    DeviceFixture::TearDown();
  }
  // A 2 x 2 24-bit BMP of one colour (blue, green, red).
  std::string SolidBmp(const std::string& name, uint8_t b, uint8_t g, uint8_t r, int w = 2,
                       int h = 2) {
    picture_test::BmpLayout layout;
    layout.width = w;
    layout.height = h;
    // Each pixel appends three bytes, so the default 2 x 2 picture holds 12 pixel bytes.
    for (int i = 0; i < w * h; ++i) layout.pixels.insert(layout.pixels.end(), {b, g, r});
    const std::string path = dir / name;
    picture_test::WriteFile(path, picture_test::MakeBmp(layout));
    return path;
  }
  picture_test::TempDir dir;
};

TEST_F(Commands, FontSelectionIsClamped) {
  // Font numbers land in 0..31 with the fraction dropped: 40 gives 31, 7.9 gives 7, and NaN gives
  // 0.
  for (auto [font, index] :
       std::vector<std::pair<double, int>>{{40, 31}, {-3, 0}, {7.9, 7}, {NAN, 0}, {1e12, 31}}) {
    SelectFont(font);
    EXPECT_EQ(index, CurrentFontIndex) << font;
  }
  // A missing file still selects the clamped index 99 -> 31 and installs the built-in font there;
  // the printed message is swallowed.
  StdoutOf([&] { FontFromFile(Text("no-such-font.bmp"), 99); });
  EXPECT_EQ(31, CurrentFontIndex);
  EXPECT_EQ(8, device->fonts[31].glyphWidth);  // the built-in font
  // A picture too small for glyphs falls back too.
  FontFromFile(Text(SolidBmp("tiny.bmp", 1, 2, 3)), 2);
  EXPECT_EQ(2, CurrentFontIndex);
  EXPECT_EQ(8, device->fonts[2].glyphWidth);
  FontFromFile(Text(SolidBmp("font.bmp", 1, 2, 3, 64, 32)), 3);
  EXPECT_EQ(4, device->fonts[3].glyphWidth);
  double w = 0, h = 0;
  QueryFontSize(w, h);
  EXPECT_EQ(4, w);
  EXPECT_EQ(4, h);
  // Start-up's empty name installs the built-in font.
  FontFromFile(EngineString(), 0);
  EXPECT_EQ(8, device->fonts[0].glyphWidth);
}

TEST_F(Commands, BoxesOverlapTable) {
  struct Case {
    double v[8];
    double result;
  };
  // Each row reads as two boxes of x, y, width, height. The first row's boxes touch at x = 10 and
  // overlap, while the second's starts at 10.5 and does not. A negative size reaches left or up,
  // and two zero-size boxes at one point overlap.
  const Case cases[] = {
      {{0, 0, 10, 10, 10, 0, 5, 5}, 1.0},    {{0, 0, 10, 10, 10.5, 0, 5, 5}, 0.0},
      {{10, 10, -10, -10, 5, 5, 1, 1}, 1.0}, {{0, 0, 10, 10, 0, 11, 5, 5}, 0.0},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 1.0},       {{0, 0, -5, 3, -7, 0, 1, 1}, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result,
              BoxesOverlap(c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5], c.v[6], c.v[7]))
        << c.v[0] << " " << c.v[4];
  }
}

TEST_F(Commands, BlendModeTable) {
  struct Case {
    double factor;
    int alpha;
    float alphaFactor;
  };
  // 200 x 255 wraps in 16 bits to a negative weight, which the additive floor lifts to 1.
  const Case cases[] = {{0.5, 127, 0.5f},     {-2, -255, 1.0f}, {0.001, 1, 0.001f},
                        {-0.001, -1, 0.001f}, {0, 0, 1.0f},     {1, 255, 1.0f},
                        {200, 1, 1.0f},       {NAN, 0, 1.0f}};
  for (const Case& c : cases) {
    SetBlendMode(c.factor);
    EXPECT_EQ(c.alpha, ConsoleScreen::alpha) << c.factor;
    EXPECT_FLOAT_EQ(c.alphaFactor, device->alphaFactor) << c.factor;
  }
  // ConsoleScreen::alpha is static, so the mode is put back to 0 before later tests.
  SetBlendMode(0);
}

TEST_F(Commands, PixelsAndQueries) {
  FillBox(0, 0, 1, 1, 0x0000FF);
  // Red 255 is kept in five bits of the 16-bit pixel and comes back with its low three bits
  // cleared: 248.
  EXPECT_EQ(248.0, ReadPixelColour(0, 0));
  EXPECT_EQ(0.0, ReadPixelColour(-1, 0));
  EXPECT_EQ(0.0, ReadPixelColour(0, 1e10));
  double w = 1, h = 1;
  QueryScreenSize(w, h);
  EXPECT_EQ(320, w);
  EXPECT_EQ(240, h);
  // Sprite 12 was never loaded, so its width reads 0.
  QuerySpriteSize(12, w, h);
  EXPECT_EQ(0, w);
  EXPECT_EQ(0.0, IsFullScreen());
  device->EnterFullScreen();
  EXPECT_EQ(1.0, IsFullScreen());
  SetFrameRateCap(25);
  // A cap of 25 frames per second gives 1000 / 25 = 40 ms per frame.
  EXPECT_DOUBLE_EQ(40.0, device->framePeriod);
}

TEST_F(Commands, LoadSpriteMessagesAndResults) {
  SetKeyColour(0xFF00FF);
  // The picture's pixels are exactly the key colour set just before.
  LOADSPRITE(Text(SolidBmp("magenta.bmp", 255, 0, 255)), 4);
  EXPECT_EQ(2, device->QuerySpriteSize(4).width);
  EXPECT_EQ(1, device->sprites[4].hasKey);  // loaded with the game's key colour

  std::string out = StdoutOf([&] { LOADSPRITE(Text("missing.bmp"), 4); });
  EXPECT_NE(std::string::npos, out.find("LOADSPRITE: failed to open file: missing.bmp\n")) << out;
  EXPECT_EQ(0, device->QuerySpriteSize(4).width);

  LOADSPRITE(Text(SolidBmp("ok.bmp", 1, 2, 3)), 4);
  const std::string junk = dir / "junk.bmp";
  picture_test::WriteFile(junk, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
  out = StdoutOf([&] { LOADSPRITE(Text(junk), 4); });
  EXPECT_NE(std::string::npos, out.find("LOADSPRITE: failed to read picture: " + junk + "\n"))
      << out;
  EXPECT_EQ(0, device->QuerySpriteSize(4).width);

  // 65536 lies past the sprite numbers, so the load is refused with a message.
  out = StdoutOf([&] { LOADSPRITE(Text(dir / "ok.bmp"), 65536); });
  EXPECT_NE(std::string::npos, out.find("LOADSPRITE: sprite number out of range: 65536\n")) << out;

  // This form reports success as 1 or 0 and prints no LOADSPRITE message when it fails.
  EXPECT_EQ(1, LoadSpriteWithDefaultKey(Text(dir / "ok.bmp"), 6));
  out = StdoutOf([&] { EXPECT_EQ(0, LoadSpriteWithDefaultKey(Text("missing.bmp"), 6)); });
  EXPECT_EQ(std::string::npos, out.find("LOADSPRITE"));

  LoadTileStrip(Text(dir / "ok.bmp"), 7, 1, 2);
  EXPECT_EQ(1, device->spriteTable[7].tileWidth);
  EXPECT_EQ(2, device->spriteTable[7].tileHeight);
}

TEST_F(Commands, LoadSpriteFromTheContainerLeavesTheNameAlone) {
  picture_test::BmpLayout layout;
  layout.width = 3;
  layout.height = 1;
  layout.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<uint8_t> bmp = picture_test::MakeBmp(layout);
  std::vector<uint8_t> container;
  std::string error;
  ASSERT_TRUE(BuildContainer({ContainerEntry{"packed.bmp", bmp}}, false, &container, &error))
      << error;
  picture_test::WriteFile(dir / "Media.tkb", container);
  SetPackContainers(Text(dir / "Media.tkb"), EngineString());
  // The name differs from the packed entry in letter case and carries the container's directory;
  // after the load the caller's string must be unchanged.
  EngineString name = Text("Media/PACKED.BMP");
  StdoutOf([&] { LOADSPRITE(name, 9); });
  EXPECT_STREQ("Media/PACKED.BMP", name.Text());
  EXPECT_EQ(3, device->QuerySpriteSize(9).width);
}

TEST_F(Commands, ScaledSpriteKeepsItsCentre) {
  PutSprite(1, 10, 10);
  PlaceScaledSprite(1, 100, 100, 2, 2);
  // The 10 x 10 sprite placed at 100 has its centre at 105. Scaled to 20 x 20 around that centre,
  // it spans 95..114.
  EXPECT_EQ(Rect(95, 95, 114, 114), Painted());
}

TEST_F(Commands, TextAndNumbers) {
  FontFromFile(EngineString(), 0);
  DrawText(Text("12.5"), 10, 10);
  const std::vector<std::string> text = Painted();
  ASSERT_FALSE(text.empty());
  Fill(kBackground);
  // The number must paint exactly the pixels of the text "12.5".
  DrawNumber(12.5, 10, 10);
  EXPECT_EQ(text, Painted());
}

TEST_F(Commands, RenderTargetSelectionTestsTheDouble) {
  MakeRenderTarget(0, 100, 10, 10);
  // Truncation would turn both 0.5 and -0.5 into 0, so the -1 for -0.5 shows that the double
  // itself is tested.
  SelectRenderTarget(0.5);
  EXPECT_EQ(0, device->currentRenderTarget);
  SelectRenderTarget(-0.5);
  EXPECT_EQ(-1, device->currentRenderTarget);
}

TEST_F(Commands, BackdropTraces) {
  EXPECT_EQ("Loadbmp\nTuckbinning\nOK?\n",
            StdoutOf([&] { LoadBackdropPicture(Text(SolidBmp("back.bmp", 0, 0, 255, 4, 4))); }));
  // Red 255 in 5-6-5 form is 0xF800. The 4 x 4 backdrop leaves (4, 4) at the background colour.
  EXPECT_EQ(0xF800, Back(3, 3));
  EXPECT_EQ(kBackground, Back(4, 4));
  EXPECT_EQ(4, device->screenSurfaces[0].width);
  // A failed load prints the first two trace lines and "failed", and leaves no backdrop picture.
  const std::string out = StdoutOf([&] { LoadBackdropPicture(Text("gone.bmp")); });
  EXPECT_EQ(0u, out.find("Loadbmp\nTuckbinning\n"));
  EXPECT_NE(std::string::npos, out.find("failed\n"));
  EXPECT_EQ(std::string::npos, out.find("OK?"));
  EXPECT_EQ(nullptr, device->screenSurfaces[0].pixels);
  EXPECT_TRUE(Painted(0).empty());
  BlankDisplay();
  // Keeping the blanked display makes a full 320-pixel-wide backdrop.
  KeepAsBackdrop();
  EXPECT_EQ(320, device->screenSurfaces[0].width);
}

TEST_F(Commands, FadeInCrossFadesForOneAndAHalfSeconds) {
  // The hook is a lambda without captures, so the counter it bumps must be static; it is reset for
  // each run.
  static int frames;
  frames = 0;
  SetFrameStepHook([] {
    ++frames;
    GraphicsDevice->PresentScreen();
    // Each step presents a frame and puts the blend mode back to 0.
    ConsoleScreen::SetBlendMode(0);
  });
  Fill(0xFFFF);
  const double start = ReadEngineClock();
  FadeInPicture(Text(SolidBmp("new.bmp", 0, 0, 255, 320, 240)));
  const double took = ReadEngineClock() - start;
  EXPECT_NEAR(1500.0, took, 40.0);
  // 1500 ms at 1000 / 60 ms per frame is about 90 frames.
  EXPECT_NEAR(1500.0 / (1000.0 / 60), frames, 3);
  EXPECT_EQ(320, device->screenSurfaces[0].width);  // the picture became the backdrop
  EXPECT_EQ(nullptr, device->screenSurfaces[1].pixels);
  EXPECT_EQ(nullptr, device->screenSurfaces[2].pixels);
  EXPECT_EQ(1.0f, device->alphaFactor);
  // The last frame shown is the picture itself.
  const std::vector<uint16_t>& shown = emu::DisplayedFrame();
  ASSERT_EQ(320u * 240u, shown.size());
  // Index 100 of the shown frame holds the picture's red pixel, 0xF800.
  EXPECT_EQ(0xF800, shown[100]);
}

}  // namespace

}  // namespace graphics_commands_test
