// The language's sound-effect and music commands.
//
// A sound handle is slot * 256 + the mixer channel that plays it; a negative handle means nothing
// plays. Slot numbers above 127 are taken as 127; a negative slot loads nothing and starts nothing.
// Sound files are found through the media lookup (beside the program or in its container); music
// goes to the mixer by its plain name.
#pragma once

#include "runtime/engine_string.h"

// Loads the named sound into slot min(slot, 127); a file that cannot be found or read leaves the
// slot empty.
void SoundEffectFromFile(const EngineString& name, double slot, double buffers);
// The handle, or -1. The volume (0..1) becomes a percentage; the pan has no effect.
double StartSoundEffect(double slot, double pan, double volume);
// 1 while the handle's channel plays; 0 for a negative handle or while the audio is not open.
double IsSoundChannelBusy(double handle);
void SilenceAllSounds();

// Replaces the current music with the named file, looping; a file that does not load prints
// "PLAYMUSIC:" and the mixer's error. The music volume is 128 afterwards either way.
void PLAYMUSIC(const EngineString& name);
void HaltMusic();
// The music volume := level * 128, truncated (the mixer clamps above 128; a negative level changes
// nothing).
void SetMusicLevel(double level);

// Movies play only on another platform: these print a line saying so.
double MovieQuery();
void PLAYMOVIE(const EngineString& name);
void LOOPMOVIE(const EngineString& name);
