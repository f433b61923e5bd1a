// The language's built-ins that talk to the operating system and the console rather than to a
// device of the engine: the shell command, the screen-mode change, the command line, text output and
// the platform-information query with its device identifier.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/hw_registers.h"
#include "runtime/engine_string.h"

// Runs the command through the shell, in the background (" &" appended to a copy) when wait is 0.0.
// The exit-status variable receives system()'s raw result: a wait status ("exit 3" gives 768), -1
// when no shell could run. Full screen is left during the command and entered again after it.
// Returns 1.0.
double RunSystemCommand(EngineString command, double wait, double& exitStatus);
// Stores the settings, resizes the screen and runs five per-frame steps.
void ChangeScreenMode(double width, double height, double fullScreen);
// A copy of the command line.
EngineString QueryCommandLine();
// The text on standard output, without a newline.
void PrintRawText(const EngineString& text);
// The text and one newline on standard output.
void DebugPrintLine(const char* text);
// Upper-cases the key in the caller's variable and answers it: "" gives "LINUX", "GLEXT:..." "0",
// "ID" the device identifier, "DEVICE" "GP2X", "TIME" the local date and time, others "NO_DATA".
EngineString QueryDeviceProperty(EngineString& key);
// The query's TIME text for a broken-down local time: "2008-5-3  7: 9: 5".
EngineString FormatDeviceTime(const std::tm& t);
// The console's device identifier, read over the serial bus, else from the disk identity, else
// "FA17ED".
EngineString DeviceIdentifier();

// The identifier's device on the serial bus, and the identifier's length.
inline constexpr uint16_t kIdentifierDevice = 0xA0;
inline constexpr int32_t kIdentifierBytes = 24;

// Polls the control register until its ready bit is set, at most 10,000,000 reads; 1 when it was
// seen. `Bus` has Rd(offset), Wr(offset, value) on the system-register block and Pause(microseconds).
template <typename Bus>
int32_t WaitSerialBusReady(Bus& bus) {
  for (int32_t i = 0; i < 10000000; ++i) {
    if ((bus.Rd(hw::sysreg::kSerialControl) & hw::sysreg::kSerialReady) != 0) return 1;
  }
  return 0;
}

// Reads the 24-byte identifier into a buffer of at least 25 bytes, NUL-terminated; true when all 24
// bytes were read. A wait that runs out stops the transfer with the bytes read so far.
template <typename Bus>
bool ReadDeviceIdentifier(Bus& bus, char* buffer) {
  using namespace hw::sysreg;
  bus.Wr(kSerialControl, kSerialControlStep);
  bus.Wr(kSerialOwnAddress, kIdentifierDevice);
  bus.Wr(kSerialStatus, kSerialStatusSetUp);
  buffer[0] = 0;
  int32_t read = 0;
  bool ok = false;
  do {
    bus.Wr(kSerialData, kIdentifierDevice);
    bus.Wr(kSerialStatus, kSerialStatusTransmit);
    if (!WaitSerialBusReady(bus)) break;
    bus.Wr(kSerialData, 0x00);
    bus.Wr(kSerialControl, kSerialControlStep);
    if (!WaitSerialBusReady(bus)) break;
    bus.Wr(kSerialData, 0x20);
    bus.Wr(kSerialControl, kSerialControlStep);
    if (!WaitSerialBusReady(bus)) break;
    bus.Wr(kSerialData, kIdentifierDevice);
    bus.Wr(kSerialStatus, kSerialStatusReceive);
    bus.Wr(kSerialControl, kSerialControlStep);
    if (!WaitSerialBusReady(bus)) break;
    for (; read < kIdentifierBytes; ++read) {
      bus.Wr(kSerialControl, kSerialControlStep);
      if (!WaitSerialBusReady(bus)) break;
      buffer[read] = static_cast<char>(bus.Rd(kSerialData) & 0xFF);
      buffer[read + 1] = 0;
    }
    ok = read == kIdentifierBytes;
  } while (false);
  bus.Wr(kSerialStatus, kSerialStatusStop);
  bus.Wr(kSerialControl, kSerialControlStep);
  bus.Pause(10000);
  bus.Wr(kSerialControl, kSerialControlEnd);
  bus.Wr(kSerialStatus, kSerialStatusIdle);
  return ok;
}

// Built-ins without effect in this system.
int32_t QueryInputOpenSetting();
void StoreFlagByte(double value);
void EmptyProcedure();
extern uint8_t StoredFlagByte;
