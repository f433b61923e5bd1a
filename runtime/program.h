// Program entry, program settings, the runtime error state and the end of the program.
//
// Every way out of the program -- the end command, a runtime error, the quit combination, the end of
// the game's main procedure -- runs EndProgram: it releases the engine, prints the end report when
// the debug report is on, returns to the program's own directory and replaces the process with the
// console's menu program. Built-ins that meet an error they cannot return record its code with
// RecordError and then call EndProgram.
#pragma once

#include <cstdint>

#include "runtime/engine_string.h"

// The program's arguments, argument 0 first, each followed by one blank.
extern EngineString CommandLine;

// Program settings, stored by RunProgram before start-up.
extern int32_t ProjectScreenWidth;
extern int32_t ProjectScreenHeight;
extern int32_t ProjectFrameRate;
extern int32_t ProjectPointerFlag;
extern int32_t ProjectFullScreen;
extern int32_t ProjectScreenOption;
extern int32_t DebugReportFlag;

// Runtime error codes, as the language's programs and the end report see them.
constexpr double kErrorOrderlyEnd = 0.0;  // the end command or an orderly end
constexpr double kErrorFileIo = 3.0;
constexpr double kErrorStorage =
    7.0;  // storage that cannot be had, or a bad channel or line number
constexpr double kErrorArrayIndex = 9.0;
constexpr double kErrorDataEnd = 20.0;  // a data read past the end of the data list

// Runtime error state.
extern double ErrorCode;
extern double ErrorLine;
extern double CurrentLine;
extern double TraceValue;

void RecordError(double code);
void SetLineTrace(double trace, double line);
[[noreturn]] double EndCommand();
[[noreturn]] void EndProgram();
// The end after the game's main procedure returned: orderly, status 0, even when an error was
// recorded and carried on from before (a line-file command records 7 and goes on). The end report
// still shows the recorded code. An error recorded by the end sequence itself (the engine's
// shutdown writes what the storage still holds) gives its status as EndProgram would.
[[noreturn]] void EndProgramAfterMain();
// The same sequence as an at-exit handler: it runs inside an exit that is already under way, so it
// returns where EndProgram would call exit, and that exit keeps its status.
void EndProgramAtExit();
[[noreturn]] double ChainToProgram(const EngineString& path);
// Finds the directory of the program's own file, makes it the working directory and returns it.
// `reserve` is the buffer asked for first: 1024 at start-up, 256 at the end.
EngineString FindProgramDirectory(uint32_t reserve = 256);

// Steps of the above and of the program's entry and end, callable on their own.
// The program's path: the link exeLink (/proc/<pid>/exe) read in full, else "_" resolved, else "./".
void ReadProgramPath(EngineString& path, const char* exeLink);
// Cuts the text at its last '/' or '\\' (at position 1 or later), dropping the separator.
void CutAtLastSeparator(EngineString& path);
// Appends each argument and one blank to CommandLine.
void JoinCommandLine(int argc, char** argv);
// The process's exit status for an error code: 0 for an orderly end, else the code, never 0.
int ExitStatusFor(double code);

// The engine's shutdown, which EndProgram and ChainToProgram run first. The life cycle stands above
// the runtime and installs it; while none is installed the end goes on without it.
void SetEngineShutdownHook(void (*shutdown)());
void RunEngineShutdownHook();
