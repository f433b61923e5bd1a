// Small WAV files written by the tests: 16-bit stereo PCM at 44100 Hz, a quiet square wave.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/test_support/temp_files.h"

namespace sound_test {

inline void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

inline void WriteWav(const std::string& path, uint32_t milliseconds) {
  const uint32_t frames = 44100u * milliseconds / 1000u;
  const uint32_t dataBytes = frames * 4u;
  std::string out = "RIFF";
  Put32(out, 36u + dataBytes);
  out += "WAVEfmt ";
  Put32(out, 16);
  Put16(out, 1);  // PCM
  Put16(out, 2);
  Put32(out, 44100);
  Put32(out, 44100u * 4u);
  Put16(out, 4);
  Put16(out, 16);
  out += "data";
  Put32(out, dataBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t s = (i / 50) % 2 != 0 ? 0x0400u : 0xFC00u;
    Put16(out, s);
    Put16(out, s);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

using test_support::TempDir;

// Set once a case of this process opened the mixer's audio: SDL_mixer keeps its output format after
// a close, so that a WAV file then loads as music without audio (it plays nowhere).
inline bool mixerOpenedBefore = false;

}  // namespace sound_test
