// NetPacket: one packet of the multiplayer protocol, held in its wire form.
//
// Wire layout (little-endian, unaligned), sent as payload length + 20 bytes:
//   0  4  tag "ZMBN"
//   4  1  type (NetPacketType)
//   5  4  payload length, int32 (a sender keeps it within 0..kNetMaxPayload)
//   9  4  target player id, int32 (-1 all players, 0 the host)
//  13  4  sender player id, int32 (0 the host)
//  17  .  payload; a text is NUL-terminated, a number is one int32 at payload offset 0
//  17+len 3 trailing buffer bytes (the first is a text's terminator); receivers ignore them
//
// The NetCreatePlayer payload is a player record of 152 bytes: socket int32 (-1), id int32 (-1),
// hidden byte, reserved byte (0), name[128] NUL-terminated, 2 bytes padding, 12 unused bytes. Every
// byte not named is sent as zero.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/byte_order.h"

enum NetPacketType : uint8_t {
  NetCreatePlayer = 1,
  NetPlayerCreated = 2,
  NetTextMessage = 3,
  NetLeave = 4,
  NetQueryCount = 101,
  NetQueryIdAt = 102,
  NetQueryName = 103,
  NetJoin = 104,
};

inline constexpr int32_t kNetPacketSize = 1044;
inline constexpr int32_t kNetHeaderSize = 17;
inline constexpr int32_t kNetMaxPayload = 1024;
inline constexpr int32_t kNetCreatePlayerSize = 152;
inline constexpr int32_t kNetNameMax = 127;  // characters of a player name

struct NetPacket {
  uint8_t bytes[kNetPacketSize];

  // A cleared packet: the tag, then zeros.
  NetPacket() { Clear(); }
  void Clear() {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, "ZMBN", 4);
  }

  bool HasTag() const { return std::memcmp(bytes, "ZMBN", 4) == 0; }
  uint8_t Type() const { return bytes[4]; }
  int32_t Length() const { return Get32(5); }
  int32_t Target() const { return Get32(9); }
  int32_t Sender() const { return Get32(13); }
  uint8_t* Payload() { return bytes + kNetHeaderSize; }
  const uint8_t* Payload() const { return bytes + kNetHeaderSize; }
  int32_t IntPayload() const { return Get32(kNetHeaderSize); }
  // The payload read as text, up to its first zero byte.
  const char* Text() const { return reinterpret_cast<const char*>(bytes + kNetHeaderSize); }

  void SetType(uint8_t t) { bytes[4] = t; }
  void SetLength(int32_t n) { Set32(5, n); }
  void SetTarget(int32_t id) { Set32(9, id); }
  void SetSender(int32_t id) { Set32(13, id); }
  void SetIntPayload(int32_t v) {
    Set32(kNetHeaderSize, v);
    SetLength(4);
  }
  // A text payload, cut to kNetMaxPayload bytes, with its terminator.
  void SetTextPayload(const char* text, uint32_t length);

  int32_t Get32(int at) const { return static_cast<int32_t>(LoadLe32(bytes + at)); }
  void Set32(int at, int32_t v) { StoreLe32(bytes + at, static_cast<uint32_t>(v)); }
};

// A packet as it came off the network (`bytesRead` bytes), checked before anything uses it: the tag,
// a known type, 0 <= length <= kNetMaxPayload and length + 20 <= bytesRead. An accepted packet gets
// its text terminator (the byte at payload offset length set to 0). Anything else is refused.
bool AcceptReceivedPacket(NetPacket& packet, int32_t bytesRead);

// The NetCreatePlayer record of a player.
void WriteCreatePlayerPayload(NetPacket& packet, bool hidden, const char* name);
// The hidden flag and the name (at most kNetNameMax characters, terminated) from such a record.
void ReadCreatePlayerPayload(const NetPacket& packet, bool& hidden, char (&name)[128]);
