#include "graphics2d/graphics_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_screen.h"
#include "fixgl/front_end.h"
#include "platform/hw.h"
#include "tests/graphics2d/device_fixture.h"
#include "tests/graphics2d/picture_fixtures.h"
#include "tests/runtime/child_process.h"
#include "tests/test_support/captured_output.h"
#include "tests/test_support/memory_peaks.h"

namespace graphics_device_test {

using namespace screen_test;

namespace {

using Device = DeviceFixture;

void SleepVirtual(double ms) {
  if (ms <= 0) return;
  timespec ts;
  const int64_t ns = static_cast<int64_t>(ms * 1e6);
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  hw::NanoSleep(&ts);
}

TEST_F(Device, OpensTheScreenWithTheWholeClipWindow) {
  EXPECT_EQ(1, device->open);
  EXPECT_EQ(320, device->screenWidth);
  EXPECT_EQ(320, device->clipWidth);
  EXPECT_EQ(240, ConsoleScreen::clipHeight);
  EXPECT_NEAR(1000.0 / 60, device->framePeriod, 1e-9);
  EXPECT_EQ(-1, device->spriteTable[7].textureWidth);
  EXPECT_EQ(0, device->spriteTable[7].width);
  EXPECT_EQ(0x8000FFu, device->spriteKeyColour);
  EXPECT_EQ(0u, device->fontKeyColour);
  EXPECT_EQ(-1, device->currentRenderTarget);
}

TEST_F(Device, ClipWindowTable) {
  struct Case {
    int x, y, w, h;
    int dx, dy, dw, dh;  // the device's window
    int cx, cy, cw, ch;  // the console screen's
  };
  const Case cases[] = {
      {-10, -10, 50, 50, -10, -10, 50, 50, 0, 0, 50, 50},
      {300, 200, 100, 100, 300, 200, 100, 100, 300, 200, 20, 40},
      {5, 6, 0, 9, 5, 6, 320, 240, 5, 6, 315, 234},
      {0, 0, 10, -1, 0, 0, 320, 240, 0, 0, 320, 240},
      {400, 0, 10, 10, 400, 0, 10, 10, 400, 0, 0, 10},
  };
  for (const Case& c : cases) {
    device->SetClipWindow(c.x, c.y, c.w, c.h);
    EXPECT_EQ(
        (std::vector<int>{c.dx, c.dy, c.dw, c.dh}),
        (std::vector<int>{device->clipX, device->clipY, device->clipWidth, device->clipHeight}));
    EXPECT_EQ((std::vector<int>{c.cx, c.cy, c.cw, c.ch}),
              (std::vector<int>{ConsoleScreen::clipX, ConsoleScreen::clipY,
                                ConsoleScreen::clipWidth, ConsoleScreen::clipHeight}));
  }
}

TEST_F(Device, FrameRateTable) {
  for (auto [fps, period] :
       std::vector<std::pair<int, double>>{{0, 2.0}, {-5, 2.0}, {60, 1000.0 / 60}, {25, 40.0}}) {
    device->SetFrameRate(fps);
    EXPECT_DOUBLE_EQ(period, device->framePeriod) << fps;
  }
}

TEST_F(Device, PacingHoldsTheFrameRateOnTheVirtualClock) {
  const double period = 1000.0 / 60;
  const double opened = device->frameDeadline;
  device->PresentScreen();  // waits for the opening time itself, which has passed
  EXPECT_NEAR(opened + period, device->frameDeadline, 1e-3);
  // 5 ms after the previous deadline: waits for the next one, about 11.7 ms.
  SleepVirtual(opened + 5.0 - ReadEngineClock());
  const double waited = device->PresentScreen();
  EXPECT_NEAR(period - 5.0 + 1.0, waited, 0.5);
  EXPECT_NEAR(opened + 2 * period, device->frameDeadline, 1e-3);
  // 25 ms after its own deadline: no wait, and the missed grid point is skipped.
  const double deadline = device->frameDeadline;
  SleepVirtual(deadline + 25.0 - ReadEngineClock());
  EXPECT_NEAR(1.0, device->PresentScreen(), 0.5);
  EXPECT_NEAR(deadline + 2 * period, device->frameDeadline, 1e-3);
  // Sixty frames take one second of the clock.
  const double start = ReadEngineClock();
  for (int i = 0; i < 60; ++i) device->PresentScreen();
  EXPECT_NEAR(1000.0, ReadEngineClock() - start, period + 1.0);
}

TEST_F(Device, ClockSteppedBackwardsDelaysAtMostOneFrame) {
  // As if the wall clock had been set back ten seconds: the deadline lies far ahead.
  device->frameDeadline = ReadEngineClock() + 10000.0;
  const double waited = device->PresentScreen();
  EXPECT_LE(waited, device->framePeriod + 2.0);
  EXPECT_LE(device->frameDeadline, ReadEngineClock() + device->framePeriod + 1.0);
  // A clock that leapt years ahead is caught up in one step.
  device->frameDeadline = ReadEngineClock() - 1e12;
  EXPECT_NEAR(1.0, device->PresentScreen(), 0.5);
  EXPECT_GT(device->frameDeadline, ReadEngineClock() - 1.0);
}

TEST_F(Device, PresentRestoresTheBackdropOrBlack) {
  Fill(0x7777);
  device->PresentScreen();
  EXPECT_TRUE(Painted(0).empty());
  // A 100 x 50 backdrop: the rest of the new back buffer keeps the frame of two presentations ago.
  MakeNumbered(device->screenSurfaces[0], 100, 50);
  Fill(0x1111);  // frame n
  device->PresentScreen();
  Fill(0x2222);  // frame n + 1
  device->PresentScreen();
  EXPECT_EQ(device->screenSurfaces[0].pixels[0], Back(0, 0));
  EXPECT_EQ(0x1111, Back(100, 0));
  EXPECT_EQ(0x1111, Back(0, 50));
  for (int i = 0; i < 320 * 240; ++i) ASSERT_EQ(0xFFFF, ConsoleScreen::depthBuffer[i]);
}

// Every presentation leaves the depth buffer filled with 0xFFFF: after a frame that drew with the
// depth test it is cleared again; after one that did not, nothing can have changed it since the last
// clear, and the clear is not repeated.
TEST_F(Device, PresentClearsTheDepthBufferAfterDepthTestedDraws) {
  device->PresentScreen();
  uint16_t* const depth = ConsoleScreen::depthBuffer;
  const auto cleared = [depth] { return std::count(depth, depth + 320 * 240, uint16_t{0xFFFF}); };
  ASSERT_EQ(320 * 240, cleared());
  // Both windings, so that one survives the culling; x, y, z, u, v per vertex.
  const std::vector<float> triangles = {10, 10, 0, 0, 0, 100, 10,  0, 0, 0, 10,  100, 0, 0, 0,
                                        10, 10, 0, 0, 0, 10,  100, 0, 0, 0, 100, 10,  0, 0, 0};
  fixgl::SetDepthTest(1);
  fixgl::DrawArrays(4, 6, triangles.data(), 1, 0, 0, 0, 0);
  fixgl::SetDepthTest(0);
  ASSERT_LT(cleared(), 320 * 240);
  device->PresentScreen();
  EXPECT_EQ(320 * 240, cleared());
  // Only the front end's depth-tested draws write the buffer: a mark put there by hand outlives a
  // frame without them.
  depth[5] = 0x1234;
  device->PresentScreen();
  EXPECT_EQ(0x1234, depth[5]);
  depth[5] = 0xFFFF;
}

TEST_F(Device, SpriteSlots) {
  picture_test::TempDir dir;
  picture_test::BmpLayout bmp;
  bmp.width = 4;
  bmp.height = 2;
  bmp.pixels = std::vector<uint8_t>(24, 9);
  bmp.pixels[0] = 128;  // bottom-left pixel (blue 128, green 9, red 9)... not the key
  picture_test::WriteFile(dir / "s.bmp", picture_test::MakeBmp(bmp));
  ASSERT_EQ(1, device->LoadSpriteFile(3, (dir / "s.bmp").c_str(), 0x8000FF));
  EXPECT_EQ((SizePair{4, 2}.width), device->QuerySpriteSize(3).width);
  EXPECT_EQ(4, device->spriteTable[3].textureWidth);
  device->SetTileSize(3, 2, 2);
  EXPECT_EQ(0, device->LoadSpriteFile(3, (dir / "missing.bmp").c_str(), 0x8000FF));
  EXPECT_EQ(0, device->QuerySpriteSize(3).width);
  EXPECT_EQ(0, device->QuerySpriteSize(3).height);
  EXPECT_EQ(-1, device->spriteTable[3].textureWidth);
  EXPECT_EQ(2, device->spriteTable[3].tileWidth);  // kept through the free
  ASSERT_EQ(1, device->LoadSpriteFile(3, (dir / "s.bmp").c_str(), 0x8000FF));
  EXPECT_EQ(2, device->spriteTable[3].tileHeight);

  // Captures: sizes in the table; nothing of a size below 1.
  EXPECT_EQ(1, device->CaptureSprite(5, 0, 0, 10, 20));
  EXPECT_EQ(10, device->QuerySpriteSize(5).width);
  EXPECT_EQ(20, device->spriteTable[5].textureHeight);
  EXPECT_EQ(0, device->CaptureSprite(5, 0, 0, -10, 20));
  EXPECT_EQ(0, device->QuerySpriteSize(5).width);
  EXPECT_EQ(0, device->spriteTable[5].width);
  EXPECT_EQ(0, device->CaptureSprite(5, 0, 0, 40000, 20));

  // Numbers out of range change nothing and read nothing.
  EXPECT_EQ(0, device->LoadSpriteFile(70000, (dir / "s.bmp").c_str(), 0));
  EXPECT_EQ(0, device->LoadSpriteFile(-1, (dir / "s.bmp").c_str(), 0));
  device->FreeSprite(1 << 30);
  device->PlaceSprite(-5, 0, 0);
  EXPECT_EQ(0, device->QuerySpriteSize(99999).width);
  EXPECT_EQ(0, device->FontFromFile(32, (dir / "s.bmp").c_str()));

  // A screen surface keeps its picture when a load fails.
  ASSERT_EQ(1, device->LoadScreenSurface(2, (dir / "s.bmp").c_str()));
  EXPECT_EQ(0, device->LoadScreenSurface(2, (dir / "missing.bmp").c_str()));
  EXPECT_EQ(4, device->screenSurfaces[2].width);
}

// What upper memory cannot hold is refused as soon as the file's header gives the picture's size:
// the answer and the messages are those of a picture decoded and then found too large, without
// the cost of decoding it (a 4096 x 4096 picture took 140 MB and seconds).
TEST_F(Device, PictureWithoutRoomIsRefusedBeforeItIsDecoded) {
  picture_test::TempDir dir;
  // 4096 x 4096 pixels are 32 MB as a surface; the pool's largest stretch holds 16.
  picture_test::PngLayout png;
  png.width = png.height = 4096;
  png.colorType = PNG_COLOR_TYPE_GRAY;
  png.rows.assign(4096, std::vector<uint8_t>(4096, 60));
  png.beforeImage = [](png_structp writer, png_infop) {
    png_set_filter(writer, 0, PNG_FILTER_NONE);
    png_set_compression_level(writer, 1);
  };
  ASSERT_TRUE(picture_test::WritePng(dir / "big.png", png));
  picture_test::BmpLayout bmp;
  bmp.width = bmp.height = 4096;
  picture_test::WriteFile(dir / "big.bmp", picture_test::MakeBmp(bmp));
  // Its rows are a hole in the file, which costs no disk.
  std::filesystem::resize_file(dir / "big.bmp", 54 + 4096 * 4096 * 3);
  picture_test::BmpLayout small;
  small.width = small.height = 2;
  small.pixels = std::vector<uint8_t>(12, 40);
  picture_test::WriteFile(dir / "small.bmp", picture_test::MakeBmp(small));

  for (const char* name : {"big.png", "big.bmp"}) {
    for (const bool sprite : {true, false}) {
      SCOPED_TRACE(std::string(name) + (sprite ? " as a sprite" : " as a screen surface"));
      const std::string path = dir / name;
      // A screen surface gives up the picture it held, as when a decoded picture finds no room.
      ASSERT_EQ(1, device->LoadScreenSurface(1, (dir / "small.bmp").c_str()));
      const ChildResult child = RunInChild([&] {
        const test_support::MemoryPeaks before = test_support::Peaks();
        const int32_t result = sprite ? device->LoadSpriteFile(9, path.c_str(), 0x8000FF)
                                      : device->LoadScreenSurface(1, path.c_str());
        const test_support::MemoryPeaks after = test_support::Peaks();
        std::printf("|%d %d %d %ld %ld", result, device->QuerySpriteSize(9).width,
                    device->screenSurfaces[1].width, after.residentKb - before.residentKb,
                    after.mappedKb - before.mappedKb);
      });
      ASSERT_EQ(0, child.exitCode) << child.out;
      const size_t bar = child.out.find('|');
      ASSERT_NE(std::string::npos, bar) << child.out;
      EXPECT_EQ("UpperMalloc out of mem!Out of memory\n", child.out.substr(0, bar));
      int result = -1, spriteWidth = -1, surfaceWidth = -1;
      long residentKb = -1, mappedKb = -1;
      std::istringstream(child.out.substr(bar + 1)) >> result >> spriteWidth >> surfaceWidth >>
          residentKb >> mappedKb;
      EXPECT_EQ(0, result);
      EXPECT_EQ(0, spriteWidth);
      EXPECT_EQ(sprite ? 2 : 0, surfaceWidth);
      EXPECT_LT(residentKb, 16 * 1024);
      EXPECT_LT(mappedKb, 16 * 1024);
    }
  }
}

// The room a screen surface's own picture takes counts as free for the picture that replaces it,
// as the load gives the old one back before it takes the new: in a hole of 7 blocks, a picture of
// 5 blocks (4 of pixels, 1 of row flags) gives way to one of 7, not to one of 8.
TEST_F(Device, ScreenSurfaceReloadCountsItsOwnRoom) {
  picture_test::TempDir dir;
  const auto picture = [&dir](const char* name, int width, int height) {
    picture_test::BmpLayout layout;
    layout.width = width;
    layout.height = height;
    layout.pixels = std::vector<uint8_t>(static_cast<size_t>(width) * height * 3, 90);
    picture_test::WriteFile(dir / name, picture_test::MakeBmp(layout));
    return std::string(dir / name);
  };
  const std::string five = picture("five.bmp", 64, 32);
  const std::string seven = picture("seven.bmp", 64, 48);
  const std::string eight = picture("eight.bmp", 64, 56);
  LeaveOnlyAHoleOf(7);
  EXPECT_EQ(1, device->LoadScreenSurface(1, five.c_str()));
  EXPECT_EQ(1, device->LoadScreenSurface(1, seven.c_str()));
  EXPECT_EQ(48, device->screenSurfaces[1].height);
  const std::string out =
      test_support::StdoutOf([&] { EXPECT_EQ(0, device->LoadScreenSurface(1, eight.c_str())); });
  EXPECT_EQ("UpperMalloc out of mem!Out of memory\n", out);
  EXPECT_EQ(0, device->screenSurfaces[1].height);
}

// A BMP refused for want of room, found under another letter case, prints what a picture decoded
// and then found too large prints: the open's lines once, then the allocator's refusal. It is not
// opened a second time as a PNG.
TEST_F(Device, PictureWithoutRoomFoundUnderAnotherCasePrintsAsOneDecodedAndRefused) {
  picture_test::TempDir dir;
  picture_test::BmpLayout bmp;
  bmp.width = bmp.height = 64;
  bmp.pixels = std::vector<uint8_t>(64 * 64 * 3, 90);
  picture_test::WriteFile(dir / "HERO.BMP", picture_test::MakeBmp(bmp));
  const std::string path = dir / "hero.bmp";
  LeaveOnlyAHoleOf(2);
  const std::string decodedThenRefused = test_support::StdoutOf([&] {
    RgbaImage image;
    ASSERT_EQ(1, image.ReadBmp(path.c_str(), kNoKey));
    Surface16 surface;
    EXPECT_FALSE(surface.FromRgba(image, static_cast<uint32_t>(kNoKey), nullptr));
  });
  ASSERT_NE(std::string::npos, decodedThenRefused.find("luckily")) << decodedThenRefused;
  const struct {
    const char* what;
    std::function<bool()> load;
  } loads[] = {
      {"a sprite", [&] { return device->LoadSpriteFile(9, path.c_str(), kNoKey) == 1; }},
      {"a screen surface", [&] { return device->LoadScreenSurface(1, path.c_str()) == 1; }},
      {"a surface's picture file",
       [&] {
         Surface16 surface;
         return surface.LoadPictureFile(path.c_str(), kNoKey, nullptr);
       }},
  };
  for (const auto& l : loads) {
    SCOPED_TRACE(l.what);
    bool loaded = true;
    EXPECT_EQ(decodedThenRefused, test_support::StdoutOf([&] { loaded = l.load(); }));
    EXPECT_FALSE(loaded);
  }
}

TEST_F(Device, ProbeKeyColour) {
  Back(4, 4) = 0x0841;
  EXPECT_EQ(0xF8008000u, device->ProbeKeyColour());
  EXPECT_EQ(0x0841, Back(4, 4));
  device->SetKeyColour(0);
  Fill(kBackground);
  EXPECT_EQ(0u, device->ProbeKeyColour());
  EXPECT_TRUE(Painted().empty());
}

TEST_F(Device, BoxesPixelsAndLines) {
  device->FillBox(100, 50, -10, 4, 0x0000FF);
  EXPECT_EQ(Rect(91, 50, 100, 53), Painted());
  EXPECT_EQ(0xF800, Back(91, 50));
  Fill(kBackground);
  device->FillBox(7, 7, -1, 1, 0xFFFFFF);
  EXPECT_EQ(Rect(7, 7, 7, 7), Painted());
  Fill(kBackground);
  // A pixel outside a small window, still on the screen, is drawn.
  device->SetClipWindow(10, 10, 5, 5);
  device->PlotPixel(20, 20, 0xFFFFFF);
  device->PlotPixel(400, 0, 0xFFFFFF);
  EXPECT_EQ(Rect(30, 30, 30, 30), Painted());
  EXPECT_EQ(0xF8FCF8u, device->ReadPixelColour(20, 20));
  EXPECT_EQ(0u, device->ReadPixelColour(-11, 0));
  Fill(kBackground);
  device->PlotLine(0, 0, 3, 0, 0xFFFFFF);
  EXPECT_EQ(Rect(10, 10, 13, 10), Painted());
}

TEST_F(Device, TurnedSpriteScaleOneBlitsOtherScalesStretch) {
  PutSprite(1, 10, 10);
  device->PlaceTurnedScaledSprite(1, 50, 50, 0.0f, 1.0f);
  EXPECT_EQ(std::vector<emu::BlitKind>{emu::BlitKind::kKeyedCopy}, BlitKinds());
  EXPECT_EQ(Rect(50, 50, 59, 59), Painted());
  Fill(kBackground);
  emu::ClearLogs();
  device->PlaceTurnedScaledSprite(1, 50, 50, 0.0f, 1.0000001f);
  EXPECT_TRUE(BlitKinds().empty());
  EXPECT_FALSE(Painted().empty());
  // A negative scale draws like its absolute value.
  Fill(kBackground);
  device->PlaceTurnedScaledSprite(1, 50, 50, 0.0f, 2.0f);
  const std::vector<std::string> twice = Painted();
  Fill(kBackground);
  device->PlaceTurnedScaledSprite(1, 50, 50, 0.0f, -2.0f);
  EXPECT_EQ(twice, Painted());
}

TEST_F(Device, AnimationTiles) {
  PutSprite(2, 16, 8);  // 4 columns of 4 x 4 tiles, 2 rows
  device->SetTileSize(2, 4, 4);
  device->PlaceAnimTile(2, 5, 100, 100);  // column 1 of row 1
  EXPECT_EQ(Rect(100, 100, 103, 103), Painted());
  EXPECT_EQ(device->sprites[2].pixels[4 * 16 + 4], Back(100, 100));
  Fill(kBackground);
  device->PlaceAnimTile(2, 8, 100, 100);  // past the last row
  device->PlaceAnimTile(2, -1, 100, 100);
  device->SetTileSize(2, 0, 4);
  device->PlaceAnimTile(2, 0, 100, 100);
  device->SetTileSize(2, -4, 4);
  device->PlaceAnimTile(2, 0, 100, 100);
  // A smaller picture loaded into the slot keeps the tile size: no tiles fit, nothing drawn.
  device->SetTileSize(2, 32, 4);
  device->PlaceAnimTile(2, 1, 100, 100);
  EXPECT_FALSE(device->TilesCollide(2, 1, 0, 0, 2, 1, 0, 0));
  device->FreeSprite(2);
  device->PlaceAnimTile(2, 3, 100, 100);
  EXPECT_TRUE(Painted().empty());
}

TEST_F(Device, SpriteAndTileCollisions) {
  PutSprite(1, 8, 8);
  PutSprite(2, 16, 8, [](int x, int) { return x >= 8; });  // left tile opaque, right tile clear
  device->SetTileSize(2, 8, 8);
  EXPECT_TRUE(device->SpritesCollide(1, 2, 0, 0, 4, 4));
  EXPECT_TRUE(device->TilesCollide(1, 0, 0, 0, 2, 0, 4, 4));
  EXPECT_FALSE(device->TilesCollide(1, 0, 0, 0, 2, 1, 4, 4));
  EXPECT_FALSE(device->SpritesCollide(1, 3, 0, 0, 0, 0));  // sprite 3 empty
}

TEST_F(Device, TextAndScreenSurfaces) {
  device->UseBuiltinFont(0);
  EXPECT_EQ(8, device->QueryFontSize(0).width);
  device->DrawText(0, "A", 10, 10);
  EXPECT_EQ(0xFFFF, Back(10 + 2, 10 + 1));
  device->DrawText(40, "A", 10, 10);  // no such font
  MakeNumbered(device->screenSurfaces[4], 4, 4);
  device->SetClipWindow(30, 40, 0, 0);
  Fill(kBackground);
  device->DrawScreenSurface(4);
  EXPECT_EQ(Rect(30, 40, 33, 43), Painted());
}

TEST_F(Device, WritesSpriteAndScreenPictures) {
  picture_test::TempDir dir;
  PutSprite(1, 3, 2, [](int x, int y) { return x == 2 && y == 1; });
  const std::string sprite = dir / "sprite.bmp";
  ASSERT_EQ(1, device->WriteSpritePicture(1, sprite.c_str()));
  RgbaImage image;
  ASSERT_EQ(1, image.ReadBmp(sprite.c_str(), kNoKey));
  EXPECT_EQ(3, image.width);
  EXPECT_EQ((std::vector<uint8_t>{255, 0, 128, 255}),
            std::vector<uint8_t>(image.data + 5 * 4, image.data + 6 * 4));
  EXPECT_EQ(0, device->WriteSpritePicture(9, (dir / "empty.bmp").c_str()));

  // The screen, with the key colour where the screen holds it, black kept black.
  Fill(0);
  Back(0, 0) = kDefaultKey565;
  const std::string screen = dir / "screen.png";
  ASSERT_EQ(1, device->WriteScreenPicture(screen.c_str()));
  ASSERT_EQ(1, image.ReadPng(screen.c_str(), kNoKey));
  EXPECT_EQ(320, image.width);
  EXPECT_EQ(0, image.data[3]);        // the key: transparent
  EXPECT_EQ(255, image.data[4 + 3]);  // black: opaque
  device->SetKeyColour(0);
  ASSERT_EQ(1, device->WriteScreenPicture((dir / "screen.bmp").c_str()));
  ASSERT_EQ(1, image.ReadBmp((dir / "screen.bmp").c_str(), kNoKey));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 255}),
            std::vector<uint8_t>(image.data + 4, image.data + 8));
}

TEST_F(Device, RenderTargetSizes) {
  struct Case {
    int w, h, tw, th;
  };
  for (const Case& c :
       {Case{100, 30, 128, 32}, Case{1, 1, 2, 2}, Case{64, 64, 64, 64}, Case{65, 3, 128, 4}}) {
    device->CreateRenderTarget(0, 100, c.w, c.h);
    const SpriteInfo& info = device->spriteTable[100];
    EXPECT_EQ((std::vector<int>{c.w, c.h, c.tw, c.th}),
              (std::vector<int>{info.width, info.height, info.textureWidth, info.textureHeight}));
    EXPECT_EQ(c.tw, device->QuerySpriteSize(100).width);
    EXPECT_EQ(1, device->sprites[100].hasKey);
  }
  // Sizes that fit no table entry, and slots out of range, change nothing.
  device->CreateRenderTarget(1, 101, 2147483647, 10);
  device->CreateRenderTarget(1, 101, -5, 10);
  device->CreateRenderTarget(32, 101, 10, 10);
  device->CreateRenderTarget(-1, 101, 10, 10);
  EXPECT_EQ(-1, device->spriteTable[101].textureWidth);
  EXPECT_EQ(0, device->renderTargets[1].sprite);
}

TEST_F(Device, RenderTargetDrawsIntoItsSprite) {
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) Back(x, y) = static_cast<uint16_t>(0x0100 + x + y);
  Back(1, 1) = kDefaultKey565;  // a screen pixel of the key colour comes back black
  const std::vector<uint16_t> before(ConsoleScreen::backBuffer,
                                     ConsoleScreen::backBuffer + 320 * 240);
  device->CreateRenderTarget(0, 100, 100, 30);
  device->UseRenderTarget(0);
  EXPECT_EQ(0, device->currentRenderTarget);
  EXPECT_EQ(100, ConsoleScreen::clipWidth);
  device->PlotPixel(5, 5, 0xFFFFFF);
  EXPECT_EQ(0xFFFF, Back(5, 5));
  device->ReleaseRenderTarget();
  EXPECT_EQ(-1, device->currentRenderTarget);
  EXPECT_EQ(320, ConsoleScreen::clipWidth);
  const Surface16& s = device->sprites[100];
  ASSERT_EQ(100, s.width);
  EXPECT_EQ(0xFFFF, s.pixels[5 * 100 + 5]);
  EXPECT_EQ(s.keyColour, s.pixels[0]);  // nothing drawn there: transparent
  EXPECT_EQ(1, s.hasKey);
  EXPECT_EQ(100, device->spriteTable[100].textureWidth);
  EXPECT_EQ(30, device->spriteTable[100].textureHeight);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint16_t expected = x == 1 && y == 1 ? 0 : before[y * 320 + x];
      ASSERT_EQ(expected, Back(x, y)) << x << "," << y;
    }
}

TEST_F(Device, RenderTargetUnderABlendModeStillSavesAndRestoresExactly) {
  for (int i = 0; i < 320 * 240; ++i)
    ConsoleScreen::backBuffer[i] = static_cast<uint16_t>(0x0800 + i % 97);
  const std::vector<uint16_t> before(ConsoleScreen::backBuffer,
                                     ConsoleScreen::backBuffer + 320 * 240);
  device->CreateRenderTarget(0, 100, 20, 10);
  device->CreateRenderTarget(1, 101, 8, 8);
  ConsoleScreen::SetBlendMode(-128);
  device->UseRenderTarget(0);
  EXPECT_EQ(-128, ConsoleScreen::alpha);  // the game's blend mode stays in force for its drawing
  EXPECT_EQ(kDefaultKey565, Back(0, 0));  // cleared to the key, not blended with it
  EXPECT_EQ(kDefaultKey565, Back(19, 9));
  device->UseRenderTarget(1);  // ends the first before the second starts
  EXPECT_EQ(1, device->currentRenderTarget);
  EXPECT_EQ(device->sprites[100].keyColour, device->sprites[100].pixels[0]);
  EXPECT_EQ(before[8], Back(8, 0));  // restored exactly outside the second target
  device->ReleaseRenderTarget();
  EXPECT_EQ(before, std::vector<uint16_t>(ConsoleScreen::backBuffer,
                                          ConsoleScreen::backBuffer + 320 * 240));
  EXPECT_EQ(-1, device->currentRenderTarget);
  device->UseRenderTarget(32);
  device->UseRenderTarget(-1);
  EXPECT_EQ(-1, device->currentRenderTarget);
}

}  // namespace

namespace {

// Seconds past 2038 do not wrap: the clock keeps counting from the epoch.
TEST(EngineClock, CountsMillisecondsSinceTheEpochPast2038) {
  emu::Config config = TestConfig();
  config.clockStartMicros = 4102444800LL * 1000000;  // 2100-01-01
  emu::Configure(config);
  EXPECT_NEAR(4102444800000.0, ReadEngineClock(), 10.0);
  // A base taken then counts from there.
  {
    OpenGLRainbows device;
    GraphicsDevice = &device;
    device.ResetClock();
    EXPECT_NEAR(0.0, ReadEngineClock(), 10.0);
    GraphicsDevice = nullptr;
  }
  emu::Configure(TestConfig());
}

}  // namespace

namespace {

// A slot never made names sprite 0; with sprite 0 empty the target has no size: using and ending it
// leaves the screen as it was.
TEST_F(Device, NeverMadeSlotChangesNothingOnTheScreen) {
  device->UseRenderTarget(5);
  device->ReleaseRenderTarget();
  EXPECT_TRUE(Painted().empty());
  EXPECT_EQ(-1, device->currentRenderTarget);
}

}  // namespace

}  // namespace graphics_device_test
