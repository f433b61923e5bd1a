// The engine's built-ins the game calls, gathered in one place.
#pragma once

#include "console/console_input.h"
#include "engine/frame_step.h"
#include "graphics2d/colour565.h"
#include "graphics2d/graphics_commands.h"
#include "input/input_commands.h"
#include "runtime/engine_string.h"
#include "runtime/frame_hook.h"
#include "runtime/isaac_random.h"
#include "runtime/program.h"
#include "sound/sound_commands.h"
#include "storage/media_container.h"
