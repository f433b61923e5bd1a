/*
 * Carries out the channel commands on the eight FileHandle records. Each command turns its double
 * into a record through ChannelRecord (range check) and OpenChannel (open check), then Put or Get
 * moves raw bytes, with numbers packed by the byte-order helpers. Every failure goes through
 * ChannelError, which records the error code and ends the program, so no command returns a
 * failure. ChannelAtEnd compares the position the getters keep with the size OpenRead stored.
 */
#include "storage/file_channels.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "runtime/byte_order.h"
#include "runtime/numeric.h"
#include "runtime/program.h"
#include "storage/line_reader.h"

namespace {

[[noreturn]] void ChannelError(double code) {
  // The code is recorded before EndProgram, which does not return.
  RecordError(code);
  EndProgram();
}

// The channel's record, any state; error 7 outside 0..7.
FileHandle& ChannelRecord(double channel) {
  const int32_t n = ToInt32(channel);
  if (n < 0 || n >= 8) ChannelError(kErrorStorage);
  return FileChannels[n];
}

// The channel's record, which must be open; error 3 when it is closed.
FileHandle& OpenChannel(double channel) {
  FileHandle& h = ChannelRecord(channel);
  if (h.file == nullptr) ChannelError(kErrorFileIo);
  return h;
}

void Put(double channel, const void* bytes, size_t count) {
  FileHandle& h = OpenChannel(channel);
  if (count > 0 && std::fwrite(bytes, 1, count, h.file) != count) ChannelError(kErrorFileIo);
}

void Get(double channel, void* bytes, size_t count) {
  FileHandle& h = OpenChannel(channel);
  // The count is added before the read, so a short read that ends in error 3 still counts its
  // bytes. For a 10-byte file, two 4-byte gets give 8, and a third gives 12 and fails.
  h.position += static_cast<uint32_t>(count);
  if (std::fread(bytes, 1, count, h.file) != count) ChannelError(kErrorFileIo);
}

}  // namespace

double ChannelOpen(double channel, const EngineString& name, double readFlag) {
  FileHandle& h = ChannelRecord(channel);
  // The previous file's buffered bytes are written now; failing that is a failed write.
  if (!h.Close()) ChannelError(kErrorFileIo);
  // Any nonzero flag reads, -1 included.
  const bool open = readFlag != 0.0 ? h.OpenRead(name.Text()) : h.OpenWriteInPlace(name.Text());
  return open ? 1.0 : 0.0;
}

void ChannelClose(double channel) {
  // Closed first, so that the end of the program finds nothing left to write here.
  if (!ChannelRecord(channel).Close()) ChannelError(kErrorFileIo);
}

void ChannelPutByte(double channel, double value) {
  // Only the low 8 bits of the converted value are kept: 300 is written as 44.
  const uint8_t byte = static_cast<uint8_t>(ToUInt32(value));
  Put(channel, &byte, 1);
}

void ChannelPut16(double channel, double value) {
  uint8_t bytes[2];
  StoreLe16(bytes, static_cast<uint16_t>(ToUInt32(value)));
  Put(channel, bytes, 2);
}

void ChannelPut32(double channel, double value) {
  uint8_t bytes[4];
  StoreLe32(bytes, ToUInt32(value));
  Put(channel, bytes, 4);
}

void ChannelPutDouble(double channel, double value) {
  uint8_t bytes[8];
  StoreDoubleHighWordFirst(bytes, value);
  Put(channel, bytes, 8);
}

void ChannelPutText(double channel, const EngineString& text) {
  Put(channel, text.Bytes(), text.Length());
}

void ChannelPutLine(double channel, const EngineString& text) {
  // The caller's text is copied so the CR LF is added only to the copy, and the line goes out in a
  // single Put.
  EngineString line(text);
  line.AppendText("\r\n");
  Put(channel, line.Bytes(), line.Length());
}

void ChannelPutNumberLine(double channel, double value) {
  EngineString line = EngineString::FromDouble(value);
  line.AppendText("\r\n");
  Put(channel, line.Bytes(), line.Length());
}

double ChannelGetByte(double channel, double& value) {
  uint8_t byte;
  Get(channel, &byte, 1);
  return value = byte;
}

double ChannelGet16(double channel, double& value) {
  uint8_t bytes[2];
  Get(channel, bytes, 2);
  return value = LoadLe16(bytes);
}

double ChannelGet32(double channel, double& value) {
  uint8_t bytes[4];
  Get(channel, bytes, 4);
  return value = LoadLe32(bytes);
}

double ChannelGetDouble(double channel, double& value) {
  uint8_t bytes[8];
  Get(channel, bytes, 8);
  return value = LoadDoubleHighWordFirst(bytes);
}

EngineString ChannelGetLine(double channel, EngineString& text) {
  FileHandle& h = OpenChannel(channel);
  if (!ReadEngineLine(h, text)) ChannelError(kErrorFileIo);
  return text;
}

double ChannelGetNumberLine(double channel, double& value) {
  EngineString line;
  ChannelGetLine(channel, line);
  return value = line.ToNumber();
}

EngineString ChannelGetBytes(double channel, EngineString& text, double count) {
  const int32_t n = ToInt32(count);
  if (n <= 0) {
    text = EngineString();
    return text;
  }
  FileHandle& h = OpenChannel(channel);
  // A count the file cannot deliver ends in error 3 anyway; finding that out first spares a buffer
  // of up to 2 GB.
  struct stat st;
  const long at = std::ftell(h.file);
  // A failed ftell or fstat also counts as a count the file cannot deliver. For a 100-byte file
  // read up to offset 90, a count of 20 leaves only 10 bytes and fails. The position still grows
  // by n, as Get would.
  if (at < 0 || fstat(fileno(h.file), &st) != 0 || static_cast<int64_t>(st.st_size) - at < n) {
    h.position += static_cast<uint32_t>(n);
    ChannelError(kErrorFileIo);
  }
  char* buffer = text.WritableBuffer(static_cast<uint32_t>(n));
  // The n bytes and the one after them are zeroed, so RecountLength stops at the first zero byte
  // the file held, or at n.
  std::memset(buffer, 0, static_cast<size_t>(n) + 1);
  Get(channel, buffer, static_cast<size_t>(n));
  text.RecountLength();
  return text;
}

double ChannelAtEnd(double channel) {
  const FileHandle& h = ChannelRecord(channel);
  // Close sets size and position to 0, so a closed channel answers 1.
  return h.position >= h.size ? 1.0 : 0.0;
}

void CloseAllChannels() {
  bool ok = true;
  // Close comes before && so every channel is closed even after an earlier failure.
  for (int n = 7; n >= 0; --n) ok = FileChannels[n].Close() && ok;
  if (!ok) RecordError(kErrorFileIo);
}

void CloseAllChannelsAtExit() { CloseAllChannels(); }
