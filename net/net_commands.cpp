/*
 * Runs the multiplayer commands against the shared NetState. Host and join end the previous game
 * and reopen the layer. Each then connects a client socket (the host's to its own listener) and
 * starts the worker thread, closing what it opened when a step fails. The other commands fill a
 * NetPacket and either send it or pass it to SendRequestAwaitReply, which leaves the reply in the
 * same packet; queued messages are taken under the state's mutex.
 */
#include "net/net_commands.h"

#include <cmath>
#include <cstdio>

#include "net/net_state.h"
#include "runtime/allocation.h"
#include "runtime/numeric.h"

int32_t LastMessageSender = 0;

namespace {

int32_t IdFromText(const EngineString& text) { return ToInt32(text.ToNumber()); }

// Host and join both begin from a fresh layer; false when the previous game would not end.
bool ResetAndReopenLayer(NetState* s) {
  // Only ResetNetwork's result decides the return; a failed nlInit shows up later as failing
  // socket calls.
  if (!ResetNetwork(s)) return false;
  nlShutdown();
  if (nlInit()) nlSelectNet(s->netType);
  return true;
}

void CloseClient(NetState* s) {
  // exchange takes the id out of the shared state in one step, so two closers cannot both close
  // the same socket.
  const NLsocket client = s->clientSocket.exchange(NL_INVALID);
  if (client != NL_INVALID) nlClose(client);
}

bool Request(NetPacket& packet) {
  return NetworkState != nullptr && SendRequestAwaitReply(NetworkState, packet);
}

}  // namespace

// The negated test also sends NaN to the default port. Examples: "80.9" gives 80, "70000" gives
// 4464, "-5" gives 26000 and "65536" gives 0.
uint16_t NetPortFromText(const EngineString& port) {
  const double v = port.ToNumber();
  if (!(v > 0.0)) return kNetDefaultPort;
  if (!std::isfinite(v)) return 65535;
  return static_cast<uint16_t>(std::fmod(std::trunc(v), 65536.0));
}

double StartHosting(const EngineString& portText) {
  NetState* s = NetworkState;
  if (!s) return 0.0;
  const uint16_t port = NetPortFromText(portText);
  if (!ResetAndReopenLayer(s)) return 0.0;
  const NLsocket listener = nlOpen(port, s->connType);
  if (listener == NL_INVALID) return 0.0;
  s->listenSocket = listener;
  if (!nlListen(listener)) {
    nlClose(listener);
    s->listenSocket = NL_INVALID;
    return 0.0;
  }
  const NLsocket client = nlOpen(0, s->connType);
  if (client == NL_INVALID) return 0.0;
  s->clientSocket = client;
  NLaddress self;
  nlGetLocalAddr(client, &self);
  nlSetAddrPort(&self, port);
  if (!nlConnect(client, &self)) {
    CloseClient(s);
    return 0.0;
  }
  s->isHost = 1;
  if (!StartNetworkThread(s)) {
    CloseNetSockets(s);
    return 0.0;
  }
  return 1.0;
}

double JoinHost(const EngineString& host, const EngineString& portText) {
  NetState* s = NetworkState;
  if (!s) return 0.0;
  const uint16_t port = NetPortFromText(portText);
  if (!ResetAndReopenLayer(s)) return 0.0;
  const NLsocket client = nlOpen(0, s->connType);
  if (client == NL_INVALID) return 0.0;
  s->clientSocket = client;
  NLaddress address;
  // A name that does not resolve must not fall back to 0.0.0.0, which would reach this machine.
  const bool found = host.Length() == 0 ? nlGetLocalAddr(client, &address)
                                        : nlGetAddrFromName(host.Text(), &address);
  if (!found || !nlSetAddrPort(&address, port) || !nlConnect(client, &address)) {
    CloseClient(s);
    return 0.0;
  }
  s->isHost = 0;
  if (!StartNetworkThread(s)) {
    CloseNetSockets(s);
    return 0.0;
  }
  // The join counts only once the host answers the NetJoin request; otherwise the worker is
  // stopped and the sockets are closed.
  NetPacket join;
  join.SetType(NetJoin);
  if (SendRequestAwaitReply(s, join)) return 1.0;
  StopNetworkThread(s);
  CloseNetSockets(s);
  return 0.0;
}

EngineString CreateLocalPlayer(const EngineString& name) {
  if (!NetworkState) return EngineString::FromDouble(-1.0);
  // NetPlayer keeps at most 127 characters of the name.
  const int32_t id = AwaitPlayerId(NetworkState, NewObject<NetPlayer>(name.Text()));
  return EngineString::FromDouble(static_cast<double>(id));
}

double RemovePlayer(const EngineString& idText) {
  const int32_t id = IdFromText(idText);
  if (id >= 0 && NetworkState) {
    NetPacket leave;
    leave.SetType(NetLeave);
    leave.SetSender(id);
    // Sent without waiting for a reply, and a failed write is ignored; id 0 is sent too.
    SendPacket(NetworkState->clientSocket.load(), leave);
  }
  return 1.0;
}

double SendPlayerMessage(const EngineString& senderText, const EngineString& receiverText,
                         const EngineString& message) {
  if (!NetworkState) return 0.0;
  int32_t receiver = IdFromText(receiverText);
  // Receiver 0 goes out as -1, the wire's all-players target.
  if (receiver == 0) receiver = -1;
  NetPacket pk;
  pk.SetType(NetTextMessage);
  pk.SetTextPayload(message.Bytes(), message.Length());
  pk.SetTarget(receiver);
  pk.SetSender(IdFromText(senderText));
  return SendGameMessage(NetworkState, pk) ? 1.0 : 0.0;
}

EngineString TakePlayerMessage(const EngineString& idText) {
  NetState* s = NetworkState;
  if (!s) return EngineString();
  const int32_t id = IdFromText(idText);
  NetPacketNode* taken = nullptr;
  // The node is unlinked under the mutex and read and deleted only after unlocking, so the lock is
  // not held while the text is built. Only the first player with that id is looked at.
  nlMutexLock(&s->mutex);
  for (NetPlayer* p = s->localPlayers.head; p; p = p->next) {
    if (p->id != id) continue;
    taken = p->messages.head;
    if (taken) p->messages.Remove(taken);
    break;
  }
  nlMutexUnlock(&s->mutex);
  if (!taken) return EngineString();
  LastMessageSender = taken->packet.Sender();
  EngineString text = EngineString::FromText(taken->packet.Text());
  delete taken;
  return text;
}

EngineString LastSenderText() { return EngineString::FromInt(LastMessageSender); }

double QueryPlayerCount() {
  NetPacket pk;
  pk.SetType(NetQueryCount);
  // The reply overwrites pk, so its int payload is the host's answer.
  return Request(pk) ? static_cast<double>(pk.IntPayload()) : 0.0;
}

EngineString QueryPlayerIdAt(double index) {
  NetPacket pk;
  pk.SetType(NetQueryIdAt);
  pk.SetIntPayload(ToInt32(index));
  return Request(pk) ? EngineString::FromDouble(static_cast<double>(pk.IntPayload()))
                     : EngineString::FromText("0");
}

EngineString QueryPlayerName(const EngineString& idText) {
  NetPacket pk;
  pk.SetType(NetQueryName);
  pk.SetIntPayload(IdFromText(idText));
  return Request(pk) ? EngineString::FromText(pk.Text()) : EngineString::FromText("NO_DATA");
}

EngineString ListLocalAddresses() {
  NetState* s = NetworkState;
  if (!s || !ResetAndReopenLayer(s)) return EngineString();
  // The default port is opened because nlGetAllLocalAddr gives every address the port of the
  // socket opened last. The array stays valid after the probe is closed, until the next call on
  // this thread.
  const NLsocket probe = nlOpen(kNetDefaultPort, NL_RELIABLE_PACKETS);
  if (probe == NL_INVALID) return EngineString();
  NLint count = 0;
  const NLaddress* addresses = nlGetAllLocalAddr(&count);
  nlClose(probe);
  constexpr size_t kSize = 4096;
  // On the stack: a buffer that is not asked for cannot be refused.
  char buffer[kSize + 32] = {};
  size_t used = 0;
  // The zeroed buffer turns an empty address list into an empty text. Entries stop once fewer than
  // 32 bytes remain under kSize, and the 32 spare bytes behind kSize take the last entry.
  for (NLint i = 0; i < count && addresses; ++i) {
    char text[NL_MAX_STRING_LENGTH];
    nlAddrToString(&addresses[i], text);
    const int n =
        std::snprintf(buffer + used, sizeof buffer - used, "%s%s", text, i + 1 < count ? "|" : "");
    if (n > 0) used += static_cast<size_t>(n);
    if (used + 32 > kSize) break;
  }
  return EngineString::FromText(buffer);
}
