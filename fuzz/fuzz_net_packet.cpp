// Received frames through the worker's checks and handling, on a host that is also a client: each
// input is a run of records (origin byte, 16-bit length, that many bytes). The origin picks the
// connection to the host (0) or one of three host connections. No socket is open, so every answer
// and relay fails at once; what matters is that nothing reads or writes out of bounds and that the
// player lists and queues stay sound and within their bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/net_state.h"

namespace {

constexpr NLsocket kClient = 2000;
constexpr NLsocket kConnections[] = {1001, 1002, 1003};

NetPlayer* Player(const char* name, int32_t id, NLsocket socket) {
  auto* p = new NetPlayer(name);
  p->id = id;
  p->socket = socket;
  return p;
}

void CheckList(const NetList<NetPlayer>& list, bool host) {
  int32_t n = 0;
  const NetPlayer* last = nullptr;
  for (const NetPlayer* p = list.head; p; p = p->next, ++n) {
    if (p->prev != last) std::abort();
    last = p;
    if (host && p->id < 101) std::abort();
    if (!host && p->id < 101 && p->id != -1 && p->id != -2 && p->id != -3) std::abort();
    if (std::memchr(p->name, 0, sizeof p->name) == nullptr) std::abort();
    if (p->messages.count > kNetMaxQueuedMessages) std::abort();
    if (host) {
      int32_t onConnection = 0;
      for (const NetPlayer* q = list.head; q; q = q->next) onConnection += q->socket == p->socket;
      if (onConnection > kNetMaxPlayersPerConnection) std::abort();
    }
    for (const NetPacketNode* m = p->messages.head; m; m = m->next) {
      const int32_t length = m->packet.Length();
      if (length < 0 || length > kNetMaxPayload || m->packet.Payload()[length] != 0) std::abort();
    }
  }
  if (n != list.count || list.tail != last) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NetState* s = CreateNetState();
  s->listenSocket = 1000;
  s->clientSocket = kClient;
  s->hostPlayers.Append(Player("Ann", 101, kConnections[0]));
  s->hostPlayers.Append(Player(nullptr, 102, kConnections[0]));
  s->hostPlayers.Append(Player("Bob", 103, kConnections[1]));
  s->nextPlayerId = 104;
  s->localPlayers.Append(Player("Ann", 101, NL_INVALID));
  s->localPlayers.Append(Player("Cid", -1, NL_INVALID));
  NetPlayer* waiting = Player("Dan", -3, NL_INVALID);
  waiting->requestSent = true;
  s->localPlayers.Append(waiting);

  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t origin = data[at] % 4;
    size_t n = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (n > size - at) n = size - at;
    if (n > static_cast<size_t>(kNetPacketSize)) n = kNetPacketSize;
    NetPacket p;
    std::memset(p.bytes, 0, sizeof p.bytes);
    std::memcpy(p.bytes, data + at, n);
    at += n;
    AdmitPacket(*s, p, static_cast<int32_t>(n), origin == 0 ? kClient : kConnections[origin - 1]);
    RunDeliveryAndAnswers(*s);
    if (s->incoming.count != 0) std::abort();
    CheckList(s->hostPlayers, true);
    CheckList(s->localPlayers, false);
    if (s->replies.count > kNetMaxReplies) std::abort();
    for (const NetPacketNode* r = s->replies.head; r; r = r->next) {
      if (r->packet.Sender() != 0 || r->packet.Type() <= 99) std::abort();
    }
  }
  // As the worker would: records given up and never registered go.
  ReleaseNetState(s);
  return 0;
}
