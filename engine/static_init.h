// The engine's static initialisation, in one fixed order, from one place.
//
// C++ orders the construction of globals across units as the linker places them, so nothing of the
// engine registers an at-exit handler from a constructor of its own: the program entry calls
// InitEngineStatics first, then the game's arrays are built. Handlers run in the reverse order of
// registration, so at exit: the end-of-program sequence (registered by start-up), the game's arrays,
// DestroyCommandLineAtExit, WriteBackIniAtExit, CloseAllChannelsAtExit, FlushLineFileAtExit,
// ReleaseLibraryTables, then the handlers of the devices' statics registered before the runtime's.
// Before all of them runs the end of a load's folder listings, registered when the first load
// opens its scope (storage/folder_listing.h).
//
// Records that need no place in this order are defined at namespace scope instead of as statics
// made at first use, whose guard costs a library call at every use on ARMv5 and older: the GL front
// end's state and its immediate list (constant-initialised, there before any code runs), the
// game's fixed texts and the network library's table. Their destructors run after every handler
// registered here.
#pragma once

// Every engine static in order: the GL front end's, the console screen's, the polygon buffer's, the
// 3D scene's, then the runtime's. Runs once; later calls do nothing.
void InitEngineStatics();

// The runtime unit's part: the library tables, the line-file cache, the file channels, the INI
// document and the command line, each with its at-exit handler, in that order.
void RuntimeStaticInit();

// At-exit handler: frees the command line's text.
void DestroyCommandLineAtExit();
