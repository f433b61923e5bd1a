#include "sound/sound_system.h"

SoundSystem* SoundDevice = nullptr;
SoundSlot* SoundSlots = nullptr;
Mix_Music* CurrentMusic = nullptr;

SoundSystem::SoundSystem() {
  if (Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 256) == 0) {
    audioOpen = 1;
    Mix_Volume(-1, 128);
    Mix_VolumeMusic(64);
  }
}

SoundSystem::~SoundSystem() { Mix_CloseAudio(); }

SoundSlot::~SoundSlot() {
  if (sample != nullptr) Mix_FreeChunk(sample);
  sample = nullptr;
}

int32_t SoundSlot::LoadFile(SoundSystem*, const char* path, int32_t) {
  if (sample != nullptr) Mix_FreeChunk(sample);
  sample = nullptr;
  SDL_RWops* stream = SDL_RWFromFile(path, "rb");
  // The mixer frees the stream; a file that does not open gives no stream and so no sample.
  if (stream != nullptr) sample = Mix_LoadWAV_RW(stream, 1);
  return 1;
}

int32_t SoundSlot::Play(int32_t, int32_t volumePercent) {
  if (sample == nullptr) return -1;
  Mix_VolumeChunk(sample, volumePercent * 128 / 100);
  return Mix_PlayChannelTimed(-1, sample, 0, -1);
}

int32_t SoundSlot::IsPlaying(int32_t channel) {
  if (channel == -1) return 0;
  return Mix_Playing(channel) != 0 ? 1 : 0;
}

int32_t SoundSlot::HaltAll() {
  Mix_HaltChannel(-1);
  return 1;
}
