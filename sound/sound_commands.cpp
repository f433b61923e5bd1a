#include "sound/sound_commands.h"

#include <cstdio>

#include "runtime/numeric.h"
#include "sound/sound_system.h"
#include "storage/media_container.h"

namespace {

// The slot a command uses: numbers above 127 become 127; -1 for a negative number (nothing to use).
int32_t UsableSlot(double slot) {
  const int32_t n = ToInt32(slot);
  if (n < 0) return -1;
  return n > kUsableSoundSlots - 1 ? kUsableSoundSlots - 1 : n;
}

// The commands ask the mixer about its channels only while the engine's sound system has the audio
// open: after a close the mixer keeps its channel count over a freed channel table.
bool AudioIsOpen() { return SoundDevice != nullptr && SoundDevice->AudioOpen(); }

const char* const kMovieMessage = "PLAYMOVIE + LOOPMOVIE only on Win32";

}  // namespace

void SoundEffectFromFile(const EngineString& name, double slot, double buffers) {
  const int32_t n = UsableSlot(slot);
  if (n < 0 || SoundSlots == nullptr) return;
  // The path grows as the lookup needs: an extracted entry's path may exceed any fixed buffer.
  EngineString path = name;
  ResolveMediaPath(PrimaryPackSlot, path, path);
  SoundSlots[n].LoadFile(SoundDevice, path.Text(), ToInt32(buffers));
}

double StartSoundEffect(double slot, double pan, double volume) {
  const int32_t n = UsableSlot(slot);
  if (n < 0 || SoundSlots == nullptr || !AudioIsOpen()) return -1.0;
  const double percent = volume * 100.0;
  const int32_t volumePercent = percent >= 100.0 ? 100 : (percent < 0.0 ? 0 : ToInt32(percent));
  const int32_t channel = SoundSlots[n].Play(ToInt32(pan), volumePercent);
  if (channel < 0) return static_cast<double>(channel);
  // From the truncated slot: a fractional slot must still name its channel in the low byte.
  return static_cast<double>(n) * 256.0 + static_cast<double>(channel);
}

double IsSoundChannelBusy(double handle) {
  if (handle < 0.0 || !AudioIsOpen()) return 0.0;
  return static_cast<double>(SoundSlot::IsPlaying(ToInt32(handle) & 255));
}

void SilenceAllSounds() {
  if (!AudioIsOpen()) return;
  for (int32_t i = 0; i < kUsableSoundSlots; ++i) SoundSlot::HaltAll();
}

void PLAYMUSIC(const EngineString& name) {
  HaltMusic();
  CurrentMusic = Mix_LoadMUS(name.Text());
  if (CurrentMusic != nullptr) {
    Mix_PlayMusic(CurrentMusic, -1);
    Mix_VolumeMusic(128);
  } else {
    std::puts("PLAYMUSIC:");
    std::puts(SDL_GetError());
  }
  Mix_VolumeMusic(128);
}

void HaltMusic() {
  if (CurrentMusic != nullptr) Mix_FreeMusic(CurrentMusic);
  CurrentMusic = nullptr;
}

void SetMusicLevel(double level) { Mix_VolumeMusic(ToInt32(level * 128.0)); }

double MovieQuery() {
  std::puts(kMovieMessage);
  return 0.0;
}

void PLAYMOVIE(const EngineString&) { std::puts(kMovieMessage); }
void LOOPMOVIE(const EngineString&) { std::puts(kMovieMessage); }
