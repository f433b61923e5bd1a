#include "sound/sound_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

SoundSystem* SoundDevice = nullptr;
SoundSlot* SoundSlots = nullptr;
Mix_Music* CurrentMusic = nullptr;

namespace sound_system {

namespace {

// Standard error sent nowhere while it lives, then back where it went. The sound libraries under
// SDL report each output they try and cannot open on standard error in lines of their own (ALSA's
// eight for a machine without a sound card); whether the game has sound is said once, by us.
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && nowhere >= 0 && dup2(nowhere, STDERR_FILENO) >= 0) quiet_ = true;
    if (nowhere >= 0) close(nowhere);
  }
  ~QuietStandardError() {
    std::fflush(stderr);
    if (quiet_) dup2(saved_, STDERR_FILENO);
    if (saved_ >= 0) close(saved_);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
  bool quiet_ = false;
};

}  // namespace

}  // namespace sound_system

SoundSystem::SoundSystem() {
  int opened;
  {
    const sound_system::QuietStandardError quiet;
    opened = Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 256);
  }
  if (opened == 0) {
    audioOpen = 1;
    Mix_Volume(-1, 128);
    Mix_VolumeMusic(64);
  } else {
    std::fprintf(stderr, "No sound output could be opened (%s): the game runs without sound\n",
                 Mix_GetError());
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
