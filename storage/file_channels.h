// The eight numbered file channels of the game language.
//
// A channel is opened on a file for reading or writing (through the case-insensitive open; the media
// container is not consulted) and stays open across commands until closed or the program ends.
// Channel files are raw bytes without header: integers little-endian, a double as the console holds
// it in memory (the high-order 32-bit word first, each word little-endian), texts without
// terminator, lines ended by CR LF.
//
// Every command takes the channel as a double, truncated. A channel outside 0..7 is runtime error 7;
// a put or get on a closed channel, a failed write (also of the bytes still buffered when the channel
// is closed or reopened) or a short read is runtime error 3; both end the program. Getters other
// than the line getter add the bytes asked for to `position` before reading, so that ChannelAtEnd
// turns 1 once the reads have covered the file.
#pragma once

#include "runtime/engine_string.h"
#include "storage/file_handle.h"

extern FileHandle FileChannels[8];

// Closes what the channel held, then opens for reading (readFlag not 0) or writing (the old file
// deleted first: the program sees the file as it is being written). 1.0 when the file is open; a
// failed open never ends the program.
double ChannelOpen(double channel, const EngineString& name, double readFlag);
// Closing writes the buffered bytes: when that or the close fails, runtime error 3, as for reopening.
void ChannelClose(double channel);

// Numbers are converted to unsigned integers (negative gives 0) and cut to the width written.
void ChannelPutByte(double channel, double value);
void ChannelPut16(double channel, double value);
void ChannelPut32(double channel, double value);
void ChannelPutDouble(double channel, double value);
void ChannelPutText(double channel, const EngineString& text);
void ChannelPutLine(double channel, const EngineString& text);
void ChannelPutNumberLine(double channel, double value);

// Each stores what it read in its variable and returns it too.
double ChannelGetByte(double channel, double& value);
double ChannelGet16(double channel, double& value);
double ChannelGet32(double channel, double& value);
double ChannelGetDouble(double channel, double& value);
EngineString ChannelGetLine(double channel, EngineString& text);
double ChannelGetNumberLine(double channel, double& value);
// `count` bytes read in one piece, as a text ending at the first zero byte; an empty text for a
// count of 0 or less, without looking at the channel.
EngineString ChannelGetBytes(double channel, EngineString& text, double count);

// 1.0 when the reads have reached the file's size (also on a closed channel: 0 of 0), else 0.0.
double ChannelAtEnd(double channel);

// Closes every open channel, channel 7 first. It runs while the program is already ending, so bytes
// that cannot be written record runtime error 3 without a second end: in the end-of-program
// sequence (before the process may be replaced) the end report and the exit status then show it;
// at exit, which comes after that sequence has closed every channel, it is only recorded.
void CloseAllChannels();
// At exit: CloseAllChannels.
void CloseAllChannelsAtExit();
