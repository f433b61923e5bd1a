/*
 * Builds and checks NetPacket payloads: a text payload cut to size, the receive check that bounds
 * every field before it is used, and the fixed NetCreatePlayer record.
 */
#include "net/net_packet.h"

namespace {

bool KnownType(uint8_t type) {
  switch (type) {
    case NetCreatePlayer:
    case NetPlayerCreated:
    case NetTextMessage:
    case NetLeave:
    case NetQueryCount:
    case NetQueryIdAt:
    case NetQueryName:
    case NetJoin: return true;
    default: return false;
  }
}

}  // namespace

void NetPacket::SetTextPayload(const char* text, uint32_t length) {
  // Even at the 1024-byte cut, the terminator lands at byte 1041, inside the 1044-byte buffer.
  if (length > static_cast<uint32_t>(kNetMaxPayload)) length = kNetMaxPayload;
  if (length > 0) std::memcpy(Payload(), text, length);
  Payload()[length] = 0;
  SetLength(static_cast<int32_t>(length));
}

bool AcceptReceivedPacket(NetPacket& packet, int32_t bytesRead) {
  // 20 is the 17-byte header plus the 3 trailing bytes; a payload length of 10 needs at least 30
  // bytes read.
  if (bytesRead < 20 || bytesRead > kNetPacketSize) return false;
  if (!packet.HasTag() || !KnownType(packet.Type())) return false;
  const int32_t length = packet.Length();
  if (length < 0 || length > kNetMaxPayload || length + 20 > bytesRead) return false;
  packet.Payload()[length] = 0;
  return true;
}

void WriteCreatePlayerPayload(NetPacket& packet, bool hidden, const char* name) {
  uint8_t* p = packet.Payload();
  std::memset(p, 0, kNetCreatePlayerSize);
  packet.Set32(kNetHeaderSize + 0, -1);  // socket
  packet.Set32(kNetHeaderSize + 4, -1);  // id
  p[8] = hidden ? 1 : 0;
  p[9] = 0;  // reserved
  if (name) {
    // strnlen caps the name at 127 characters, so byte 127 of the name field stays zero from the
    // memset.
    const size_t n = strnlen(name, kNetNameMax);
    std::memcpy(p + 10, name, n);
  }
  packet.SetLength(kNetCreatePlayerSize);
}

void ReadCreatePlayerPayload(const NetPacket& packet, bool& hidden, char (&name)[128]) {
  const uint8_t* p = packet.Payload();
  hidden = p[8] != 0;
  // A short payload reads the cleared bytes behind it: an empty name.
  const size_t n = strnlen(reinterpret_cast<const char*>(p + 10), kNetNameMax);
  std::memcpy(name, p + 10, n);
  name[n] = 0;
}
