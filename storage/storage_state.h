// The storage subsystem's engine-wide state as a whole: the file channels, the INI document and the
// line-file cache, built before main, and what the end of the program does with them.
#pragma once

// A normal end replaces the process with the console's menu program, so at-exit handlers never run
// then. The end-of-program sequence calls this before it may be replaced: folder listings kept by a
// load the end cut short are dropped (folder_listing.h), the INI document and the line file are
// written back when changed and the channels are closed (bytes that cannot be written record
// runtime error 3, which the end report and the exit status then show).
void FlushStorageAtEnd();
