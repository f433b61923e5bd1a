// The sound commands against the real mixer on SDL's dummy audio driver.
#include "sound/sound_commands.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sound/sound_system.h"
#include "tests/sound/sound_test_util.h"
#include "tests/test_support/captured_output.h"

namespace sound_commands_test {

namespace {

using namespace sound_test;

// Each test gets a fresh SoundSystem and slot array; mixerOpenedBefore short-circuits, so
// AudioOpen is called only until one call succeeds, and later tests reuse the open mixer.
class SoundCommands : public testing::Test {
 protected:
  void SetUp() override {
    SoundDevice = new SoundSystem;
    mixerOpenedBefore = mixerOpenedBefore || SoundDevice->AudioOpen();
    SoundSlots = new SoundSlot[kSoundSlotCount];
    WriteWav(dir / "long.wav", 3000);
  }
  // Music is halted before the slots and device are freed, and both pointers are reset so the next
  // test never sees a stale one.
  void TearDown() override {
    HaltMusic();
    delete[] SoundSlots;
    SoundSlots = nullptr;
    delete SoundDevice;
    SoundDevice = nullptr;
  }
  EngineString Name(const char* file) const { return EngineString::FromText((dir / file).c_str()); }

  TempDir dir;
};

TEST_F(SoundCommands, TheDummyDriverIsOpen) {
  int frequency = 0, channels = 0;
  Uint16 format = 0;
  // A nonzero result means the mixer is open; the music volume reads 64 here because no PLAYMUSIC
  // has set it yet.
  ASSERT_EQ(Mix_QuerySpec(&frequency, &format, &channels), 1);
  EXPECT_EQ(frequency, 44100);
  EXPECT_EQ(format, AUDIO_S16LSB);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(Mix_VolumeMusic(-1), 64);
}

TEST_F(SoundCommands, VolumeBecomesAPercentageOf128) {
  SoundEffectFromFile(Name("long.wav"), 0, 0);
  ASSERT_NE(SoundSlots[0].Sample(), nullptr);
  // The volume scales 128 and is clamped, so 2.0 still gives 128 while -1.0 and NaN give 0.
  const std::pair<double, int> cases[] = {{0.5, 64},  {2.0, 128},   {-1.0, 0},
                                          {1.0, 128}, {0.999, 126}, {NAN, 0}};
  for (auto [volume, chunkVolume] : cases) {
    const double handle = StartSoundEffect(0, 5, volume);
    EXPECT_GE(handle, 0.0) << volume;
    EXPECT_EQ(Mix_VolumeChunk(SoundSlots[0].Sample(), -1), chunkVolume) << volume;
    // Silencing between cases lets each start reuse a free channel.
    SilenceAllSounds();
  }
}

TEST_F(SoundCommands, SlotsAboveTheRangeAre127AndNegativeSlotsDoNothing) {
  // Slot 300 is clamped to the top slot, 127.
  SoundEffectFromFile(Name("long.wav"), 300, 0);
  EXPECT_NE(SoundSlots[127].Sample(), nullptr);
  double handle = StartSoundEffect(200, 0, 1);
  ASSERT_GE(handle, 0.0);
  // A handle is slot * 256 + channel, so dividing by 256 recovers the clamped slot.
  EXPECT_EQ(static_cast<int>(handle) / 256, 127);
  EXPECT_EQ(IsSoundChannelBusy(handle), 1.0);

  // A negative slot loads nothing: only slot 127 keeps its sample.
  SoundEffectFromFile(Name("long.wav"), -1, 0);
  for (int i = 0; i < kSoundSlotCount; ++i)
    EXPECT_EQ(SoundSlots[i].Sample() != nullptr, i == 127) << i;
  EXPECT_EQ(StartSoundEffect(-1, 0, 1), -1.0);
  // -0.5 truncates to slot 0, which is empty, so both starts return -1.
  EXPECT_EQ(StartSoundEffect(-0.5, 0, 1), StartSoundEffect(0, 0, 1));  // both the empty slot 0
  EXPECT_EQ(StartSoundEffect(0, 0, 1), -1.0);

  // A fractional slot's handle names the slot truncated, so its low byte is still the channel.
  SoundEffectFromFile(Name("long.wav"), 3.7, 0);
  handle = StartSoundEffect(3.7, 0, 1);
  ASSERT_GE(handle, 0.0);
  EXPECT_EQ(handle, 3 * 256 + static_cast<int>(handle) % 256);
}

// Channels are handed out in order, so three starts of slot 3 give channels 0, 1 and 2; busy
// checks use only handle % 256.
TEST_F(SoundCommands, HandlesAskTheirChannel) {
  SoundEffectFromFile(Name("long.wav"), 3, 0);
  double handles[3];
  for (double& h : handles) h = StartSoundEffect(3, 0, 1);
  EXPECT_EQ(handles[0], 3 * 256 + 0);
  EXPECT_EQ(handles[1], 3 * 256 + 1);
  EXPECT_EQ(handles[2], 3 * 256 + 2);
  EXPECT_EQ(IsSoundChannelBusy(3 * 256 + 2), 1.0);
  EXPECT_EQ(IsSoundChannelBusy(9 * 256 + 2), 1.0);  // only the channel counts
  EXPECT_EQ(IsSoundChannelBusy(3 * 256 + 5), 0.0);
  EXPECT_EQ(IsSoundChannelBusy(-1), 0.0);
  SilenceAllSounds();
  EXPECT_EQ(IsSoundChannelBusy(3 * 256 + 2), 0.0);
}

// A failed load frees the sample already in the slot instead of keeping it.
TEST_F(SoundCommands, MissingFilesLeaveTheSlotEmpty) {
  SoundEffectFromFile(Name("long.wav"), 4, 0);
  SoundEffectFromFile(Name("missing.wav"), 4, 0);
  EXPECT_EQ(SoundSlots[4].Sample(), nullptr);
  EXPECT_EQ(StartSoundEffect(4, 0, 1), -1.0);
}

TEST_F(SoundCommands, MusicLoopsAndAMissingFileFreesThePlayingOne) {
  // PLAYMUSIC sets full volume, 128; SetMusicLevel(0.5) halves it to 64.
  PLAYMUSIC(Name("long.wav"));
  ASSERT_NE(CurrentMusic, nullptr);
  EXPECT_EQ(Mix_PlayingMusic(), 1);
  EXPECT_EQ(Mix_VolumeMusic(-1), 128);
  SetMusicLevel(0.5);
  EXPECT_EQ(Mix_VolumeMusic(-1), 64);
  SetMusicLevel(-1);  // a query only
  EXPECT_EQ(Mix_VolumeMusic(-1), 64);

  // A missing file prints a PLAYMUSIC: line naming it, frees the playing music and restores volume
  // 128.
  const std::string out = test_support::StdoutOf([&] { PLAYMUSIC(Name("missing.ogg")); });
  EXPECT_EQ(out.rfind("PLAYMUSIC:\n", 0), 0u) << out;
  EXPECT_NE(out.find("missing.ogg"), std::string::npos) << out;
  EXPECT_EQ(CurrentMusic, nullptr);
  EXPECT_EQ(Mix_PlayingMusic(), 0);
  EXPECT_EQ(Mix_VolumeMusic(-1), 128);

  PLAYMUSIC(Name("long.wav"));
  HaltMusic();
  EXPECT_EQ(CurrentMusic, nullptr);
  EXPECT_EQ(Mix_PlayingMusic(), 0);
}

// Movies are not played here: the three calls together print the line three times.
TEST_F(SoundCommands, MoviesPrintTheirLine) {
  test_support::CapturedOutput captured;
  EXPECT_EQ(MovieQuery(), 0.0);
  PLAYMOVIE(Name("a.avi"));
  LOOPMOVIE(Name("a.avi"));
  const std::string line = "PLAYMOVIE + LOOPMOVIE only on Win32\n";
  EXPECT_EQ(captured.Take(), line + line + line);
}

}  // namespace

}  // namespace sound_commands_test
