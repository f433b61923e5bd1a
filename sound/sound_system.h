// The sound system and its sample slots, over SDL_mixer.
//
// SoundSystem opens the mixer's audio output in its constructor and closes it in its destructor.
// A SoundSlot holds one loaded sample (null when empty). Start-up creates the one SoundSystem and an
// array of 256 slots, of which the commands use 0..127; shutdown frees the current music, the slots
// and the system. The mixing runs on SDL's audio thread; no engine code runs there.
#pragma once

#include <SDL/SDL_mixer.h>

#include <cstdint>

class SoundSystem {
 public:
  // 44100 Hz, signed 16-bit little-endian, stereo, 256-sample buffer; on success every channel at
  // volume 128 and the music at 64. A failed open says so in one line on standard error (the game
  // runs without sound); what the sound libraries print while the output is opened goes nowhere.
  SoundSystem();
  ~SoundSystem();
  SoundSystem(const SoundSystem&) = delete;
  SoundSystem& operator=(const SoundSystem&) = delete;

  // Whether the constructor opened the audio. The mixer's channels exist only while it is open:
  // SDL_mixer 1.2 keeps its channel count after a close and would read its freed channel table.
  bool AudioOpen() const { return audioOpen != 0; }

 private:
  // The object's one word: 1 once the constructor opened the audio.
  uint32_t audioOpen = 0;
};

class SoundSlot {
 public:
  SoundSlot() = default;
  ~SoundSlot();
  SoundSlot(const SoundSlot&) = delete;
  SoundSlot& operator=(const SoundSlot&) = delete;

  // Replaces the sample with the file's (the slot is empty when it does not load). Returns 1; the
  // device and buffers arguments have no effect.
  int32_t LoadFile(SoundSystem* device, const char* path, int32_t buffers);
  // Plays the sample once on the first free channel at volume percent * 128 / 100; the channel, or
  // -1 for an empty slot or no free channel. The pan has no effect on this console.
  int32_t Play(int32_t pan, int32_t volumePercent);
  // 1 when the mixer channel plays, else 0 (0 for channel -1); the slot takes no part.
  static int32_t IsPlaying(int32_t channel);
  // Stops every channel; returns 1.
  static int32_t HaltAll();

  Mix_Chunk* Sample() const { return sample; }

 private:
  Mix_Chunk* sample = nullptr;
};

inline constexpr int32_t kSoundSlotCount = 256;
inline constexpr int32_t kUsableSoundSlots = 128;

// Null before start-up and after shutdown.
extern SoundSystem* SoundDevice;
extern SoundSlot* SoundSlots;
extern Mix_Music* CurrentMusic;
