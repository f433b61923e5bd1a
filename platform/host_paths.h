// Where the console's fixed paths lie on this machine.
//
// On the console the engine's absolute paths ("/mnt/sd/", the memory card) are real: its root is
// "/", every path maps to itself, and no folder is made (the card is mounted where the system
// mounts it). On a PC the stand-in places them under one host root folder, so that nothing the
// engine writes lands in the PC's own /mnt or /etc, and makes the folders under that root as they
// are needed. The stand-in's root comes from QUIBBLETON_HOST_ROOT (a relative one is taken from the
// folder the program was started in); when that is unset or empty it is "$HOME/.quibbleton" when
// HOME names an existing folder, else "/tmp/quibbleton". A root of "/" is the machine's own paths,
// on a PC as on the console.
#pragma once

#include <string>

// The host root folder, without a trailing '/' ("/" itself stays). Each side of the platform gives
// its own: the console seam "/", reading nothing; the PC stand-in its setting.
std::string HostRoot();

// The host path of an absolute console path: the root followed by the path. Relative paths are
// the engine's own business (they follow its working directory) and come back unchanged.
std::string HostPath(const char* consolePath);

// As HostPath, for a folder; the result ends in '/'. Under a root other than "/" the folder and its
// parents are created when missing. When the folder cannot be created the path is returned all
// the same; the engine's own open then fails and reports it.
std::string HostDirectory(const char* consoleDirectory);
