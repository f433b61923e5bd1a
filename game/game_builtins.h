// The engine's built-ins the game calls, gathered in one place.
#pragma once

#include "engine/frame_step.h"
#include "runtime/engine_string.h"
#include "runtime/frame_hook.h"
#include "runtime/isaac_random.h"
#include "runtime/program.h"
#include "sound/sound_commands.h"
#include "storage/media_container.h"

// Graphics and input commands.
void PlaceSprite(double sprite, double x, double y);
void FillBox(double x, double y, double w, double h, double colour);
void DrawText(const EngineString& text, double x, double y);
void DrawNumber(double number, double x, double y);
void LOADSPRITE(EngineString& name, double sprite);
void FontFromFile(EngineString& name, double font);
void LoadBackdropPicture(EngineString& name);
void SetKeyColour(double colour);
void SelectFont(double font);
void QueryScreenSize(double& width, double& height);
double BoxesOverlap(double x1, double y1, double w1, double h1, double x2, double y2, double w2, double h2);
void SetFrameRateCap(double framesPerSecond);
void ReadTouchState(double& x, double& y, double& button1, double& button2);
double IsKeyHeld(double code);
void SetPointerShown(double flag);
