// Without an audio output (a driver that does not exist) every command fails quietly.
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sound/sound_commands.h"
#include "sound/sound_system.h"
#include "tests/sound/sound_test_util.h"
#include "tests/test_support/captured_output.h"
#include "tests/test_support/scoped_env.h"

namespace sound_no_audio_test {

namespace {

using namespace sound_test;

// Every command on a sound system whose audio did not open.
void NothingStartsAndNothingCrashes() {
  const test_support::ScopedEnv driver("SDL_AUDIODRIVER", "no_such_driver");
  TempDir dir;
  WriteWav(dir / "a.wav", 100);
  SoundDevice = new SoundSystem;
  SoundSlots = new SoundSlot[kSoundSlotCount];
  EXPECT_EQ(Mix_QuerySpec(nullptr, nullptr, nullptr), 0);

  const EngineString name = EngineString::FromText((dir / "a.wav").c_str());
  SoundEffectFromFile(name, 0, 0);
  EXPECT_EQ(SoundSlots[0].Sample(), nullptr);
  EXPECT_EQ(StartSoundEffect(0, 0, 1), -1.0);
  EXPECT_EQ(IsSoundChannelBusy(0), 0.0);
  EXPECT_EQ(IsSoundChannelBusy(3 * 256 + 2), 0.0);
  SilenceAllSounds();
  const std::string music = test_support::StdoutOf([&] { PLAYMUSIC(name); });
  if (!mixerOpenedBefore) {
    EXPECT_EQ(music.rfind("PLAYMUSIC:\n", 0), 0u) << music;
  }
  HaltMusic();
  EXPECT_EQ(CurrentMusic, nullptr);

  delete[] SoundSlots;
  SoundSlots = nullptr;
  delete SoundDevice;
  SoundDevice = nullptr;
  // SDL 1.2 keeps its audio part started, without a driver, after a failed open: later opens in
  // this process would fail.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

TEST(SoundWithoutAudio, NothingStartsAndNothingCrashes) { NothingStartsAndNothingCrashes(); }

// SDL_mixer 1.2 keeps its channel count when it closes and frees its channel table: a channel
// query after an earlier open and close would read the freed table.
TEST(SoundWithoutAudio, NothingCrashesAfterAnEarlierOpenAndClose) {
  {
    const test_support::ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    const SoundSystem opened;
    ASSERT_TRUE(opened.AudioOpen());
    mixerOpenedBefore = true;
  }
  ASSERT_EQ(Mix_QuerySpec(nullptr, nullptr, nullptr), 0);
  NothingStartsAndNothingCrashes();
}

// An output that cannot be opened is said once, in our own line; what the sound library reports
// on its way (ALSA's "ALSA lib ..." lines, one for this output, eight for a machine without a
// sound card) is not shown. ALSA through an output name that no machine has.
TEST(SoundWithoutAudio, OneLineOfOursSaysSoAndNothingOfTheLibrarys) {
  const test_support::ScopedEnv driver("SDL_AUDIODRIVER", "alsa");
  const test_support::ScopedEnv output("AUDIODEV", "quibbleton_no_such_output");
  // SDL looks for its audio driver once, when its audio starts, and keeps what it found (or that it
  // found none) until its audio ends.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  const std::string said = test_support::StderrOf([] {
    SoundDevice = new SoundSystem;
    delete SoundDevice;
    SoundDevice = nullptr;
  });
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  EXPECT_EQ(said,
            "No sound output could be opened (No available audio device): the game runs without "
            "sound\n");
}

}  // namespace

}  // namespace sound_no_audio_test
