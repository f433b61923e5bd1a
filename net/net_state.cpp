#include "net/net_state.h"

#include <cerrno>
#include <ctime>
#include <new>

#include "runtime/allocation.h"

NetState* NetworkState = nullptr;

namespace {

class Lock {
 public:
  explicit Lock(NetState& s) : mutex(&s.mutex) { nlMutexLock(mutex); }
  ~Lock() { Unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Unlock() {
    if (held) nlMutexUnlock(mutex);
    held = false;
  }
  void Relock() {
    if (!held) nlMutexLock(mutex);
    held = true;
  }

 private:
  NLmutex* mutex;
  bool held = true;
};

void SleepNs(long ns) {
  timespec t{ns / 1'000'000'000, ns % 1'000'000'000};
  nanosleep(&t, nullptr);
}

// A packet the host's connection may carry: it speaks only for players registered on it.
bool RegisteredOn(const NetState& s, NLsocket connection, int32_t id) {
  for (const NetPlayer* p = s.hostPlayers.head; p; p = p->next) {
    if (p->socket == connection && p->id == id) return true;
  }
  return false;
}

NetPlayer* FirstHostPlayer(const NetState& s, int32_t id) {
  for (NetPlayer* p = s.hostPlayers.head; p; p = p->next) {
    if (p->id == id) return p;
  }
  return nullptr;
}

void DeleteHostPlayersOn(NetState& s, NLsocket connection) {
  for (NetPlayer* p = s.hostPlayers.head; p;) {
    NetPlayer* next = p->next;
    if (p->socket == connection) {
      s.hostPlayers.Remove(p);
      delete p;
    }
    p = next;
  }
}

// Null when no memory can be had.
NetPacketNode* CopyNode(const NetPacketNode& from) {
  auto* n = new (std::nothrow) NetPacketNode;
  if (!n) return nullptr;
  n->packet = from.packet;
  n->origin = from.origin;
  return n;
}

int32_t PlayersOn(const NetState& s, NLsocket connection) {
  int32_t n = 0;
  for (const NetPlayer* p = s.hostPlayers.head; p; p = p->next)
    n += p->socket == connection ? 1 : 0;
  return n;
}

// A host connection ends: closed, its players deleted. The worker's own record of it (its groups)
// goes with the close.
void CloseConnection(NetState& s, NLsocket connection) {
  if (nlClose(connection)) --s.connections;
  if (connection == s.ownConnection) s.ownConnection = NL_INVALID;
  DeleteHostPlayersOn(s, connection);
}

void SendLeave(NLsocket socket, int32_t id) {
  NetPacket leave;
  leave.SetType(NetLeave);
  leave.SetSender(id);
  SendPacket(socket, leave);
}

// Registrations for new local players; records given up are deleted, except those whose
// registration already went out: their id is still to come and must not go to a newer record.
void RegisterLocalPlayers(NetState& s) {
  const NLsocket client = s.clientSocket.load();
  Lock lock(s);
  for (NetPlayer* p = s.localPlayers.head; p;) {
    if (p->id == -2 && !p->requestSent) {
      NetPlayer* next = p->next;
      s.localPlayers.Remove(p);
      delete p;
      p = next;
      continue;
    }
    if (p->id == -1) {
      NetPacket create;
      create.SetType(NetCreatePlayer);
      WriteCreatePlayerPayload(create, p->hidden != 0, p->name);
      // Marked before the send: a command that gives up meanwhile sets -2, and that must stand.
      p->id = -3;
      lock.Unlock();
      const bool sent = SendPacket(client, create);
      lock.Relock();
      p->requestSent = sent;
    }
    p = p->next;
  }
}

void HostRelayMessage(NetState& s, NetPacketNode& node) {
  NetPacket& pk = node.packet;
  if (pk.Target() == -1) {
    const int32_t sender = pk.Sender();
    for (NetPlayer* p = s.hostPlayers.head; p; p = p->next) {
      if (p->hidden || p->reserved || p->id == sender) continue;
      NetPacket copy = pk;
      copy.SetTarget(p->id);
      SendPacket(p->socket, copy);
    }
    return;
  }
  if (NetPlayer* p = FirstHostPlayer(s, pk.Target())) SendPacket(p->socket, pk);
}

void HostAnswerQuery(NetState& s, const NetPacket& request) {
  NetPacket answer;
  answer.SetType(request.Type());
  answer.SetTarget(request.Sender());
  answer.SetSender(0);
  switch (request.Type()) {
    case NetQueryCount: {
      int32_t visible = 0;
      for (const NetPlayer* p = s.hostPlayers.head; p; p = p->next) visible += p->hidden ? 0 : 1;
      answer.SetIntPayload(visible);
      break;
    }
    case NetQueryIdAt: {
      const int32_t index = request.IntPayload();
      int32_t at = 0, id = 0;
      for (const NetPlayer* p = s.hostPlayers.head; p && index >= 0; p = p->next) {
        if (p->hidden) continue;
        if (at++ == index) {
          id = p->id;
          break;
        }
      }
      answer.SetIntPayload(id);
      break;
    }
    case NetQueryName: {
      const NetPlayer* p = FirstHostPlayer(s, request.IntPayload());
      if (!p || p->name[0] == 0) return;
      answer.SetTextPayload(p->name, static_cast<uint32_t>(strnlen(p->name, kNetNameMax)));
      break;
    }
    case NetJoin: answer.SetIntPayload(1); break;
    default: return;
  }
  if (NetPlayer* to = FirstHostPlayer(s, request.Sender())) SendPacket(to->socket, answer);
}

// Text messages for this machine's players, under the mutex. A broadcast also reaches the
// records still waiting for an id, as the protocol always did.
void DeliverMessages(NetState& s) {
  Lock lock(s);
  for (NetPacketNode* n = s.incoming.head; n;) {
    NetPacketNode* next = n->next;
    if (n->packet.Type() == NetTextMessage) {
      const int32_t target = n->packet.Target();
      for (NetPlayer* p = s.localPlayers.head; p; p = p->next) {
        if (p->id != target) continue;
        // A player whose program does not read keeps its oldest messages; the rest are dropped.
        NetPacketNode* copy = p->messages.count < kNetMaxQueuedMessages ? CopyNode(*n) : nullptr;
        if (copy) p->messages.Append(copy);
        if (target != -1) {
          s.incoming.Remove(n);
          delete n;
          break;
        }
      }
    }
    n = next;
  }
}

// A peer the host will not serve any more: its connection and players go, and so does anything
// else it sent that is still waiting after `from`.
void DropPeer(NetState& s, NetPacketNode* from) {
  const NLsocket connection = from->origin;
  for (NetPacketNode* n = from->next; n;) {
    NetPacketNode* next = n->next;
    if (n->origin == connection) {
      s.incoming.Remove(n);
      delete n;
    }
    n = next;
  }
  CloseConnection(s, connection);
}

// A new player on the connection the request came from, answered with its id. A peer's connection
// that asks for more players than it may hold, or any connection asking for one there is no memory
// for, is dropped: without an answer its engine would give the next id to the wrong player. The
// host's own connection is not bounded: its players are the game's own, and dropping it would
// leave the game's requests unanswered.
void RegisterHostPlayer(NetState& s, NetPacketNode* request) {
  const NLsocket connection = request->origin;
  NetPlayer* p = nullptr;
  if (connection == s.ownConnection || PlayersOn(s, connection) < kNetMaxPlayersPerConnection)
    p = new (std::nothrow) NetPlayer("");
  if (!p) {
    DropPeer(s, request);
    return;
  }
  bool hidden = false;
  ReadCreatePlayerPayload(request->packet, hidden, p->name);
  p->hidden = hidden ? 1 : 0;
  p->socket = connection;
  p->id = s.nextPlayerId;
  s.nextPlayerId = static_cast<int32_t>(static_cast<uint32_t>(s.nextPlayerId) + 1u);
  if (s.nextPlayerId < 101) s.nextPlayerId = 101;
  s.hostPlayers.Append(p);
  NetPacket created;
  created.SetType(NetPlayerCreated);
  created.SetTarget(p->id);
  SendPacket(connection, created);
}

// What the host does with packets from its connections. Worker-only data: no lock.
void AnswerAsHost(NetState& s) {
  const NLsocket client = s.clientSocket.load();
  for (NetPacketNode* n = s.incoming.head; n;) {
    NetPacketNode* next = n->next;
    NetPacket& pk = n->packet;
    if (n->origin == client) {
      n = next;
      continue;
    }
    const uint8_t type = pk.Type();
    bool handled = true;
    if (type == NetTextMessage) {
      HostRelayMessage(s, *n);
    } else if (pk.Target() != 0) {
      handled = false;
    } else if (type == NetCreatePlayer) {
      RegisterHostPlayer(s, n);
      next = n->next;  // a dropped peer's later packets went with it
    } else if (type == NetLeave) {
      for (NetPlayer* p = s.hostPlayers.head; p;) {
        NetPlayer* pn = p->next;
        if (p->id == pk.Sender()) {
          s.hostPlayers.Remove(p);
          delete p;
        }
        p = pn;
      }
    } else if (type >= NetQueryCount && type <= NetJoin) {
      HostAnswerQuery(s, pk);
    } else {
      handled = false;
    }
    if (handled) {
      s.incoming.Remove(n);
      delete n;
    }
    n = next;
  }
}

// The host's answers to this machine, taken only from its own connection to the host. `incoming`
// is the worker's, so the walk goes on after the lock was let go for a send.
void TakeClientAnswers(NetState& s) {
  const NLsocket client = s.clientSocket.load();
  Lock lock(s);
  for (NetPacketNode* n = s.incoming.head; n;) {
    NetPacketNode* next = n->next;
    const NetPacket& pk = n->packet;
    if (n->origin != client || pk.Sender() != 0) {
      n = next;
      continue;
    }
    s.incoming.Remove(n);
    if (pk.Type() > 99) {
      // Only a request that waits takes an answer; more than a few are a host that floods.
      if (s.replies.count < kNetMaxReplies) s.replies.Append(n);
      else delete n;
      n = next;
      continue;
    }
    int32_t abandoned = -1;
    if (pk.Type() == NetPlayerCreated) {
      // Answers come in the order the registrations went out.
      for (NetPlayer* p = s.localPlayers.head; p; p = p->next) {
        if (!p->requestSent || (p->id != -3 && p->id != -2)) continue;
        if (p->id == -3) {
          p->id = pk.Target();
        } else {
          // Its command gave up: the id is released at once and the record goes.
          abandoned = pk.Target();
          s.localPlayers.Remove(p);
          delete p;
        }
        break;
      }
    }
    delete n;
    if (abandoned >= 0) {
      lock.Unlock();
      SendLeave(client, abandoned);
      lock.Relock();
    }
    n = next;
  }
}

void DropIncoming(NetState& s) { s.incoming.Free(); }

struct Worker {
  NetState& s;
  NLint hostGroup = NL_INVALID;  // accepted connections
  NLint waitGroup = NL_INVALID;  // every socket the worker waits on
  bool clientLost = false;
  bool listenerWaited = false;  // the listener is in waitGroup
  // Where the host's own connection to itself comes from: the address it connected from.
  NLaddress ownEnd{};
};

void WaitOnListener(Worker& w, NLsocket listener, bool wait) {
  if (wait == w.listenerWaited) return;
  // When the group cannot grow, the listener is still tried once per cycle.
  if (wait && !nlGroupAddSocket(w.waitGroup, listener)) return;
  if (!wait) nlGroupDeleteSocket(w.waitGroup, listener);
  w.listenerWaited = wait;
}

bool LostConnection(NLenum e) {
  return e == NL_SOCK_DISCONNECT || e == NL_MESSAGE_END || e == NL_PACKET_SYNC ||
         e == NL_INVALID_SOCKET;
}

// Everything waiting on the connection to the host.
void ReadClientSocket(Worker& w) {
  const NLsocket client = w.s.clientSocket.load();
  if (client == NL_INVALID || w.clientLost) return;
  // Bounded, so that a flood cannot keep the worker from its other duties and the stop request.
  for (int i = 0; i < 1000; ++i) {
    NetPacket pk;
    const NLint n = nlRead(client, pk.bytes, kNetPacketSize);
    if (n == NL_INVALID && LostConnection(nlGetError())) {
      // Nothing more will come; stop waiting on it (the commands' own writes will fail).
      w.clientLost = true;
      nlGroupDeleteSocket(w.waitGroup, client);
    }
    if (n < 20 || !AdmitPacket(w.s, pk, n, client)) return;
  }
}

// Closing a connection takes it out of the worker's groups too.
void DropConnection(Worker& w, NLsocket c) { CloseConnection(w.s, c); }

// A new connection, served from the next cycle on; closed at once when the host holds its most, or
// when the groups cannot take it.
void TakeConnection(Worker& w, NLsocket listener, NLsocket accepted) {
  WaitOnListener(w, listener, true);
  if (w.s.connections >= kNetMaxConnections || !nlGroupAddSocket(w.hostGroup, accepted) ||
      !nlGroupAddSocket(w.waitGroup, accepted)) {
    nlClose(accepted);
    return;
  }
  ++w.s.connections;
  NLaddress from;
  if (w.s.ownConnection == NL_INVALID && nlGetRemoteAddr(accepted, &from) &&
      nlAddrCompare(&from, &w.ownEnd))
    w.s.ownConnection = accepted;
}

// A new connection, then one packet from each connection that has one; false when the listener
// broke and the worker must end.
bool ServeConnections(Worker& w) {
  const NLsocket listener = w.s.listenSocket.load();
  const NLsocket accepted = nlAcceptConnection(listener);
  if (accepted != NL_INVALID) {
    TakeConnection(w, listener, accepted);
  } else {
    const NLenum e = nlGetError();
    if (e == NL_NOT_LISTEN || e == NL_SYSTEM_ERROR) {
      {
        Lock lock(w.s);
        w.s.stopRequest = 1;
      }
      CloseNetSockets(&w.s);
      return false;
    }
    // A connection that waits but cannot be taken now (no descriptor free) keeps the listener
    // readable, and waiting on it would return at once, cycle after cycle. Until an accept works
    // or finds none waiting, the listener stays out of the wait and is tried once per cycle.
    const int why = nlGetSystemError();
    WaitOnListener(w, listener, why == EAGAIN || why == EWOULDBLOCK);
  }
  NLsocket ready[100];
  const NLint n = nlPollGroup(w.hostGroup, NL_READ_STATUS, ready, 100, 0);
  for (NLint i = 0; i < n; ++i) {
    NetPacket pk;
    const NLint r = nlRead(ready[i], pk.bytes, kNetPacketSize);
    if (r == NL_INVALID && LostConnection(nlGetError())) {
      DropConnection(w, ready[i]);
      continue;
    }
    if (r >= 20) AdmitPacket(w.s, pk, r, ready[i]);
  }
  return true;
}

}  // namespace

NetPlayer::NetPlayer(const char* playerName) {
  hidden = playerName == nullptr ? 1 : 0;
  if (playerName) {
    const size_t n = strnlen(playerName, kNetNameMax);
    std::memcpy(name, playerName, n);
    name[n] = 0;
  }
}

NetState* CreateNetState() {
  auto* s = NewObject<NetState>();
  s->stopRequest = 1;
  s->threadRunning = 0;
  nlMutexInit(&s->mutex);
  s->nextPlayerId = 101;
  s->ownRequestId = -1;
  s->listenSocket = NL_INVALID;
  s->clientSocket = NL_INVALID;
  return s;
}

void ReleaseNetState(NetState* s) {
  if (!s) return;
  // One leave at a time, in the players' order: each id is taken under the mutex, since the worker
  // deletes records, and sent after it. Nothing here asks for memory: a shutdown that failed for
  // want of it would end the program, and so run this shutdown, again.
  for (;;) {
    int32_t id = -1;
    {
      Lock lock(*s);
      for (NetPlayer* p = s->localPlayers.head; p; p = p->next) {
        if (p->id >= 0 && !p->leaveSent) {
          p->leaveSent = true;
          id = p->id;
          break;
        }
      }
    }
    if (id < 0) break;
    SendLeave(s->clientSocket.load(), id);
  }
  bool stopped = StopNetworkThread(s);
  CloseNetSockets(s);
  if (!stopped) stopped = StopNetworkThread(s);
  nlShutdown();
  if (!stopped)
    return;  // a worker that will not end keeps its state: better leaked than freed under it
  nlMutexDestroy(&s->mutex);
  s->replies.Free();
  s->incoming.Free();
  s->hostPlayers.Free();
  s->localPlayers.Free();
  delete s;
}

bool SendPacket(NLsocket socket, NetPacket& packet) {
  std::memcpy(packet.bytes, "ZMBN", 4);
  const int32_t length = packet.Length();
  if (length < 0 || length > kNetMaxPayload) return false;
  const int32_t total = length + 20;
  int32_t sent = 0;
  int idle = 0;
  while (sent < total) {
    const NLint n = nlWrite(socket, packet.bytes + sent, total - sent);
    if (n == NL_INVALID) {
      nlWrite(socket, packet.bytes + sent, total - sent);
      return false;
    }
    if (n == 0 && ++idle > 100) return false;
    sent += n;
  }
  return true;
}

bool StopNetworkThread(NetState* s) {
  {
    Lock lock(*s);
    s->stopRequest = 1;
  }
  for (int i = 0; i < kNetStopPolls; ++i) {
    uint8_t running;
    {
      Lock lock(*s);
      running = s->threadRunning;
    }
    if (!running) return true;
    SleepNs(kNetStopPollNs);
  }
  return false;
}

void CloseNetSockets(NetState* s) {
  const NLsocket listener = s->listenSocket.exchange(NL_INVALID);
  if (listener != NL_INVALID) nlClose(listener);
  const NLsocket client = s->clientSocket.exchange(NL_INVALID);
  if (client != NL_INVALID) nlClose(client);
}

bool ResetNetwork(NetState* s) {
  if (!StopNetworkThread(s)) {
    // Closing its sockets makes every wait of the worker end at once.
    CloseNetSockets(s);
    if (!StopNetworkThread(s)) return false;
  }
  CloseNetSockets(s);
  {
    Lock lock(*s);
    s->localPlayers.Free();
    s->hostPlayers.Free();
  }
  s->connections = 0;
  s->ownConnection = NL_INVALID;
  s->netType = NL_IP;
  s->connType = NL_RELIABLE_PACKETS;
  s->nextPlayerId = 101;
  s->ownRequestId = -1;
  return true;
}

bool StartNetworkThread(NetState* s) {
  // Running before the thread exists, so a stop that comes first waits for it.
  {
    Lock lock(*s);
    s->stopRequest = 0;
    s->threadRunning = 1;
  }
  if (nlThreadCreate(NetworkThreadMain, s, NL_FALSE)) return true;
  Lock lock(*s);
  s->stopRequest = 1;
  s->threadRunning = 0;
  return false;
}

void* NetworkThreadMain(void* arg) {
  Worker w{*static_cast<NetState*>(arg)};
  NetState& s = w.s;
  w.hostGroup = nlGroupCreate();
  w.waitGroup = nlGroupCreate();
  s.connections = 0;
  s.ownConnection = NL_INVALID;
  // The host's connection to itself was made from this machine's address (as nlGetLocalAddr gives
  // it, which the host connected to) and its own port.
  if (s.listenSocket.load() != NL_INVALID && s.clientSocket.load() != NL_INVALID)
    nlGetLocalAddr(s.clientSocket.load(), &w.ownEnd);
  if (w.hostGroup == NL_INVALID || w.waitGroup == NL_INVALID) {
    // Nothing could be served: the machine goes idle, as when its listener breaks.
    CloseNetSockets(&s);
    Lock lock(s);
    s.stopRequest = 1;
  }
  if (s.clientSocket.load() != NL_INVALID) nlGroupAddSocket(w.waitGroup, s.clientSocket.load());
  if (s.listenSocket.load() != NL_INVALID) WaitOnListener(w, s.listenSocket.load(), true);
  for (;;) {
    {
      Lock lock(s);
      if (s.stopRequest) break;
    }
    RegisterLocalPlayers(s);
    ReadClientSocket(w);
    if (s.listenSocket.load() != NL_INVALID && !ServeConnections(w)) break;
    RunDeliveryAndAnswers(s);
    NLsocket ready[1];
    nlPollGroup(w.waitGroup, NL_READ_STATUS, ready, 1, kNetWorkerWaitMs);
  }
  nlGroupDestroy(w.hostGroup);
  nlGroupDestroy(w.waitGroup);
  // The last touch of the state: after this the main thread may free it.
  Lock lock(s);
  s.stopRequest = 1;
  s.threadRunning = 0;
  return nullptr;
}

bool AdmitPacket(NetState& s, const NetPacket& received, int32_t bytesRead, NLsocket origin) {
  auto* node = new (std::nothrow) NetPacketNode;
  if (!node) return false;
  node->packet = received;
  node->origin = origin;
  NetPacket& pk = node->packet;
  bool ok = AcceptReceivedPacket(pk, bytesRead);
  if (ok && origin == s.clientSocket.load()) {
    // From the host: relayed messages, or answers and new ids, which only the host (sender 0) gives.
    const uint8_t type = pk.Type();
    if (type == NetTextMessage) ok = true;
    else if (type == NetPlayerCreated) ok = pk.Sender() == 0 && pk.Target() >= 101;
    else ok = type > 99 && pk.Sender() == 0;
  } else if (ok && pk.Type() != NetCreatePlayer) {
    ok = RegisteredOn(s, origin, pk.Sender());
  }
  if (!ok) {
    delete node;
    return false;
  }
  Lock lock(s);  // incoming is the worker's, but tests and fuzzing drive it from other threads
  s.incoming.Append(node);
  return true;
}

void RunDeliveryAndAnswers(NetState& s) {
  DeliverMessages(s);
  if (s.listenSocket.load() != NL_INVALID) AnswerAsHost(s);
  TakeClientAnswers(s);
  DropIncoming(s);
}

int32_t AwaitPlayerId(NetState* s, NetPlayer* player) {
  {
    Lock lock(*s);
    s->localPlayers.Append(player);
  }
  for (int i = 0; i < kNetRequestPolls; ++i) {
    {
      Lock lock(*s);
      if (player->id >= 0) return player->id;
    }
    SleepNs(kNetRequestPollNs);
  }
  Lock lock(*s);
  if (player->id >= 0) return player->id;
  player->id = -2;  // the worker deletes it; `player` is not ours any more
  return -1;
}

bool SendRequestAwaitReply(NetState* s, NetPacket& packet) {
  if (s->ownRequestId < 0) {
    const int32_t id = AwaitPlayerId(s, NewObject<NetPlayer>(nullptr));
    if (id < 0) return false;
    s->ownRequestId = id;
  }
  packet.SetTarget(0);
  packet.SetSender(s->ownRequestId);
  {
    Lock lock(*s);
    s->replies.Free();
  }
  SendPacket(s->clientSocket.load(), packet);
  const uint8_t type = packet.Type();
  for (int i = 0; i < kNetRequestPolls; ++i) {
    NetPacketNode* answer = nullptr;
    {
      Lock lock(*s);
      // A late answer to an earlier request of another kind is not this one's.
      while (NetPacketNode* n = s->replies.head) {
        s->replies.Remove(n);
        if (n->packet.Type() == type) {
          answer = n;
          break;
        }
        delete n;
      }
    }
    if (answer) {
      packet = answer->packet;
      delete answer;
      return true;
    }
    SleepNs(kNetRequestPollNs);
  }
  return false;
}
