/*
 * Implements the built-ins that reach the shell, the screen mode, standard output and platform
 * information. QueryDeviceProperty answers according to an upper-cased key. Its ID answer comes
 * from DeviceIdentifier. That tries the serial bus first, through a SerialBus adapter over the
 * console screen's system registers. It then tries the disk's identity record, and last a fixed
 * text.
 */
#include "engine/system_builtins.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console_screen.h"
#include "graphics2d/graphics_device.h"
#include "platform/hw.h"
#include "runtime/frame_hook.h"
#include "runtime/number_format.h"
#include "runtime/numeric.h"
#include "runtime/program.h"

uint8_t StoredFlagByte = 0;

double RunSystemCommand(EngineString command, double wait, double& exitStatus) {
  // Taken before full screen is left, so full screen is entered again only when it was on. The
  // command is a by-value copy, so the appended text never reaches the caller.
  const bool wasFullScreen = GraphicsDevice != nullptr && GraphicsDevice->fullScreen != 0;
  if (GraphicsDevice != nullptr) GraphicsDevice->LeaveFullScreen();
  // Any other wait value, NaN included, runs the command in the foreground.
  if (wait == 0.0) command.AppendText(" &");
  exitStatus = static_cast<double>(std::system(command.Text()));
  if (wasFullScreen) GraphicsDevice->EnterFullScreen();
  return 1.0;
}

void ChangeScreenMode(double width, double height, double fullScreen) {
  ProjectScreenWidth = ToInt32(width);
  ProjectScreenHeight = ToInt32(height);
  ProjectFullScreen = ToInt32(fullScreen);
  if (GraphicsDevice != nullptr)
    GraphicsDevice->ResizeScreen(ProjectScreenWidth, ProjectScreenHeight, 0, ProjectFullScreen);
  for (int i = 0; i < 5; ++i) PresentFrame();
}

EngineString QueryCommandLine() { return CommandLine; }

void PrintRawText(const EngineString& text) { std::printf("%s", text.Text()); }

void DebugPrintLine(const char* text) {
  // Both branches end the text with exactly one newline: puts adds its own, and the other route
  // appends it before printf.
  if (DebugReportFlag != 0) {
    EngineString line = EngineString::FromText(text);
    line.AppendText("\n");
    PrintRawText(line);
  } else {
    std::puts(text);
  }
}

EngineString FormatDeviceTime(const std::tm& t) {
  char date[64];
  // The date is not padded: tm_mon 0 prints as month 1, and tm_year counts from 1900. Only the
  // time fields go through the fixed-width formatter.
  std::snprintf(date, sizeof date, "%d-%d-%d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  EngineString text = EngineString::FromText(date);
  text.Append(FixedWidthNumber(2, 0, t.tm_hour));
  text.AppendText(":");
  text.Append(FixedWidthNumber(2, 0, t.tm_min));
  text.AppendText(":");
  text.Append(FixedWidthNumber(2, 0, t.tm_sec));
  return text;
}

namespace {

// The serial-bus controller inside the console screen's system-register mapping.
struct SerialBus {
  hw::Regs16 regs;
  uint16_t Rd(uint32_t offset) { return regs.Rd(offset); }
  void Wr(uint32_t offset, uint16_t value) { regs.Wr(offset, value); }
  // Splits microseconds into seconds and nanoseconds: 10,000 becomes 0 s and 10,000,000 ns.
  void Pause(uint32_t microseconds) {
    const timespec pause = {static_cast<time_t>(microseconds / 1000000u),
                            static_cast<long>(microseconds % 1000000u) * 1000L};
    hw::NanoSleep(&pause);
  }
};

// The disk identity of "/dev/hda": the text from byte 40 of its 512-byte identity record.
bool ReadDiskIdentity(EngineString& text) {
  const int fd = hw::OpenDev("/dev/hda", O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  unsigned char record[512] = {};
  const bool ok = hw::IoctlDev(fd, 0x307, record) == 0;
  // Closed before the result is checked, so the descriptor is released on failure too.
  hw::CloseDev(fd);
  if (!ok) return false;
  // One byte longer than the 472 copied bytes and zeroed, so the text ends at the record's first
  // NUL or at the buffer's last byte.
  char identity[512 - 40 + 1] = {};
  std::memcpy(identity, record + 40, 512 - 40);
  text.AssignText(identity);
  return true;
}

}  // namespace

EngineString DeviceIdentifier() {
  // Without the screen's register mapping (before it opens) the bus cannot be reached.
  if (ConsoleScreen::SystemRegisters() != nullptr) {
    SerialBus bus{hw::Regs16{ConsoleScreen::SystemRegisters()}};
    char buffer[32] = {};
    if (ReadDeviceIdentifier(bus, buffer)) return EngineString::FromText(buffer);
  }
  EngineString text;
  if (ReadDiskIdentity(text)) return text;
  return EngineString::FromText("FA17ED");
}

namespace {

bool KeyIs(const EngineString& key, const char* word) {
  const size_t n = std::strlen(word);
  // The lengths must match as well, so a key "IDX" never matches "ID".
  return key.Length() == n && std::memcmp(key.Bytes(), word, n) == 0;
}

}  // namespace

EngineString QueryDeviceProperty(EngineString& key) {
  for (uint32_t i = 0; i < key.Length(); ++i) {
    const char c = key.Bytes()[i];
    // Only ASCII lower-case letters change, and the change stays in the caller's variable.
    if (c >= 'a' && c <= 'z') key.SetByte(i, static_cast<char>(c - 'a' + 'A'));
  }
  if (key.Length() == 0) return EngineString::FromText("LINUX");
  // Any key with this prefix answers "0", whatever follows it.
  if (key.Length() >= 6 && std::memcmp(key.Bytes(), "GLEXT:", 6) == 0)
    return EngineString::FromText("0");
  if (KeyIs(key, "ID")) return DeviceIdentifier();
  if (KeyIs(key, "DEVICE")) return EngineString::FromText("GP2X");
  if (KeyIs(key, "TIME")) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return FormatDeviceTime(t);
  }
  return EngineString::FromText("NO_DATA");
}

int32_t QueryInputOpenSetting() { return 0; }
// NaN compares unequal to 0.0 and so stores 1; -0.0 stores 0.
void StoreFlagByte(double value) { StoredFlagByte = value != 0.0 ? 1 : 0; }
void EmptyProcedure() {}
