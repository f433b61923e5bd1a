// Where the console's fixed paths lie on this machine.
//
// On the console the engine's absolute paths ("/mnt/sd/", the memory card) are real. On a PC the
// stand-in places them under one host root folder, so that nothing the engine writes lands in the
// PC's own /mnt or /etc. The root comes from QUIBBLETON_HOST_ROOT; when that is unset or empty it is
// "$HOME/.quibbleton" when HOME names an existing folder, else "/tmp/quibbleton". A console build
// maps every path to itself.
#pragma once

#include <string>

// The host root folder, without a trailing '/'.
std::string HostRoot();

// The host path of an absolute console path: the root followed by the path. Relative paths are
// the engine's own business (they follow its working directory) and come back unchanged.
std::string HostPath(const char* consolePath);

// As HostPath, for a folder: the folder and its parents are created when missing, and the result
// ends in '/'. When the folder cannot be created the path is returned all the same; the engine's
// own open then fails and reports it.
std::string HostDirectory(const char* consoleDirectory);
