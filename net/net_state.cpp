#include "net/net_state.h"

#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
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

// The host's record of a connection; null for one it does not list (the fuzz target's).
NetConnection* FindConnection(NetState& s, NLsocket connection) {
  for (int32_t i = 0; i < s.connections; ++i) {
    if (s.connectionList[i].socket == connection) return &s.connectionList[i];
  }
  return nullptr;
}

template <typename Match>
void DeleteHostPlayers(NetState& s, Match match) {
  for (NetPlayer* p = s.hostPlayers.head; p;) {
    NetPlayer* next = p->next;
    if (match(*p)) {
      if (NetConnection* c = FindConnection(s, p->socket)) --c->players;
      s.hostPlayers.Remove(p);
      delete p;
    }
    p = next;
  }
}

// Null when no memory can be had.
NetPacketNode* CopyNode(const NetPacket& packet, NLsocket origin) {
  auto* n = new (std::nothrow) NetPacketNode;
  if (!n) return nullptr;
  n->packet = packet;
  n->origin = origin;
  return n;
}

int32_t PlayersOn(const NetState& s, NLsocket connection) {
  int32_t n = 0;
  for (const NetPlayer* p = s.hostPlayers.head; p; p = p->next)
    n += p->socket == connection ? 1 : 0;
  return n;
}

// A host connection ends: closed, its players deleted, and what it sent that still waits dropped
// (it would speak for players the host no longer has). The worker's own record of it (its groups)
// goes with the close.
void CloseConnection(NetState& s, NLsocket connection) {
  nlClose(connection);
  for (NetPacketNode* n = s.incoming.head; n;) {
    NetPacketNode* next = n->next;
    if (n->origin == connection) {
      s.incoming.Remove(n);
      delete n;
    }
    n = next;
  }
  if (NetConnection* c = FindConnection(s, connection)) {
    const auto at = c - s.connectionList;
    std::memmove(c, c + 1, sizeof *c * static_cast<size_t>(s.connections - 1 - at));
    --s.connections;
  }
  if (connection == s.ownConnection) s.ownConnection = NL_INVALID;
  DeleteHostPlayers(s, [&](const NetPlayer& p) { return p.socket == connection; });
}

void SendLeave(NLsocket socket, int32_t id) {
  NetPacket leave;
  leave.SetType(NetLeave);
  leave.SetSender(id);
  SendPacket(socket, leave);
}

// A text message for this machine's players, under the mutex: a copy for every record with its
// target, or only the first when it names one player (true then: it was delivered here). A
// broadcast also reaches the records still waiting for an id, as the protocol always did.
bool DeliverText(NetState& s, const NetPacketNode& n) {
  const int32_t target = n.packet.Target();
  for (NetPlayer* p = s.localPlayers.head; p; p = p->next) {
    if (p->id != target) continue;
    // A player whose program does not read keeps its oldest messages; the rest are dropped.
    NetPacketNode* copy =
        p->messages.count < kNetMaxQueuedMessages ? CopyNode(n.packet, n.origin) : nullptr;
    if (copy) p->messages.Append(copy);
    if (target != -1) return true;
  }
  return false;
}

// A NetPlayerCreated answer for this machine, under the mutex. Answers come in the order the
// registrations went out: the oldest record still owed one takes it. Returns an id whose record
// was given up meanwhile, for the caller to release; -1 when there is none.
int32_t TakeNewId(NetState& s, int32_t id) {
  for (NetPlayer* p = s.localPlayers.head; p; p = p->next) {
    if (!p->requestSent || (p->id != -3 && p->id != -2)) continue;
    if (p->id == -3) {
      if (id == kNetRegistrationRefused) {
        p->refused = true;
        p->requestSent = false;
      } else {
        p->id = id;
      }
      return -1;
    }
    // Its command gave up: the record goes, and an id it was given is released at once.
    s.localPlayers.Remove(p);
    delete p;
    return id == kNetRegistrationRefused ? -1 : id;
  }
  return -1;
}

// An answer for this machine's request, under the mutex (the node becomes the reply's).
void KeepReply(NetState& s, NetPacketNode* n) {
  // Only a request that waits takes an answer; more than a few are a host that floods.
  if (s.replies.count < kNetMaxReplies) s.replies.Append(n);
  else delete n;
}

// What the host sends to its own connection, handed to this machine as if it had been read there.
void HandToThisMachine(NetState& s, const NetPacket& pk) {
  const NLsocket client = s.clientSocket.load();
  const uint8_t type = pk.Type();
  if (type > 99) {
    // Without memory for it, the answer is lost and its request fails as one without answer.
    if (NetPacketNode* n = CopyNode(pk, client)) {
      Lock lock(s);
      KeepReply(s, n);
    }
    return;
  }
  int32_t released = -1;
  {
    Lock lock(s);
    if (type == NetTextMessage) {
      NetPacketNode n;
      n.packet = pk;
      n.origin = client;
      DeliverText(s, n);
    } else if (type == NetPlayerCreated) {
      released = TakeNewId(s, pk.Target());
    }
  }
  if (released >= 0) DeleteHostPlayers(s, [&](const NetPlayer& p) { return p.id == released; });
}

// A packet from the host to one of its connections. A peer's connection that does not take it is
// closed at the worker's next step (its players leave): it would miss the packet, and what it
// reads after that (an id given to the wrong player) would be wrong.
void SendToConnection(NetState& s, NLsocket connection, NetPacket& pk) {
  if (connection != NL_INVALID && connection == s.ownConnection) {
    HandToThisMachine(s, pk);
    return;
  }
  if (SendPacket(connection, pk)) return;
  if (NetConnection* c = FindConnection(s, connection)) c->failed = true;
}

// A new record in the host's list for a player registered on `connection`; null when no memory
// could be had for it.
NetPlayer* NewHostPlayer(NetState& s, NLsocket connection, bool hidden, const char* name) {
  auto* p = new (std::nothrow) NetPlayer(name);
  if (!p) return nullptr;
  p->hidden = hidden ? 1 : 0;
  p->socket = connection;
  p->id = s.nextPlayerId;
  s.nextPlayerId = static_cast<int32_t>(static_cast<uint32_t>(s.nextPlayerId) + 1u);
  if (s.nextPlayerId < 101) s.nextPlayerId = 101;
  s.hostPlayers.Append(p);
  if (NetConnection* c = FindConnection(s, connection)) {
    c->registered = true;
    ++c->players;
  }
  return p;
}

// Registrations for new local players; records given up are deleted, except those whose
// registration already went out: their id is still to come and must not go to a newer record. The
// host registers its own players itself, on its own connection, once it has taken that.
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
    if (s.isHost && (p->id == -1 || (p->id == -3 && !p->requestSent && !p->refused))) {
      if (s.ownConnection != NL_INVALID) {
        const NetPlayer* h = NewHostPlayer(s, s.ownConnection, p->hidden != 0, p->name);
        p->id = h ? h->id : -3;
        p->refused = h == nullptr;
      }
    } else if (p->id == -1) {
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
      SendToConnection(s, p->socket, copy);
    }
    return;
  }
  if (NetPlayer* p = FirstHostPlayer(s, pk.Target())) SendToConnection(s, p->socket, pk);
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
  if (NetPlayer* to = FirstHostPlayer(s, request.Sender())) SendToConnection(s, to->socket, answer);
}

// Text messages for this machine's players, under the mutex. One for a single player is not
// relayed once it was delivered here.
void DeliverMessages(NetState& s) {
  Lock lock(s);
  for (NetPacketNode* n = s.incoming.head; n;) {
    NetPacketNode* next = n->next;
    if (n->packet.Type() == NetTextMessage && DeliverText(s, *n)) {
      s.incoming.Remove(n);
      delete n;
    }
    n = next;
  }
}

// The answer to a registration on `connection`: the new player's id, or kNetRegistrationRefused.
void AnswerRegistration(NetState& s, NLsocket connection, int32_t id) {
  NetPacket created;
  created.SetType(NetPlayerCreated);
  created.SetTarget(id);
  SendToConnection(s, connection, created);
}

// A new player on the connection the request came from, answered with its id. One past a peer's
// bound, or one there is no memory for, is refused alone: the connection and its other players
// stay. Every registration is answered, so a joined engine gives each id to the right player.
void RegisterHostPlayer(NetState& s, const NetPacketNode& request) {
  const NLsocket connection = request.origin;
  bool hidden = false;
  char name[128];
  ReadCreatePlayerPayload(request.packet, hidden, name);
  const NetPlayer* p = nullptr;
  if (connection == s.ownConnection || PlayersOn(s, connection) < kNetMaxPlayersPerConnection)
    p = NewHostPlayer(s, connection, hidden, name);
  AnswerRegistration(s, connection, p ? p->id : kNetRegistrationRefused);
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
      RegisterHostPlayer(s, *n);
    } else if (type == NetLeave) {
      const int32_t leaving = pk.Sender();
      DeleteHostPlayers(s, [&](const NetPlayer& p) { return p.id == leaving; });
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
      KeepReply(s, n);
      n = next;
      continue;
    }
    const int32_t released = pk.Type() == NetPlayerCreated ? TakeNewId(s, pk.Target()) : -1;
    delete n;
    if (released >= 0) {
      lock.Unlock();
      SendLeave(client, released);
      lock.Relock();
    }
    n = next;
  }
}

void DropIncoming(NetState& s) { s.incoming.Free(); }

struct Worker {
  explicit Worker(NetState& state) : s(state) {}
  NetState& s;
  NLint hostGroup = NL_INVALID;  // accepted connections
  NLint waitGroup = NL_INVALID;  // every socket the worker waits on
  bool clientLost = false;
  bool listenerWaited = false;  // the listener is in waitGroup
  // Where the host's own connection to itself comes from: the address it connected from.
  NLaddress ownEnd{};
  // A connection that found the host full, kept until the next cycle's reads have shown whether a
  // connection ended (a peer that closes and connects again at once takes its own place).
  NLsocket waiting = NL_INVALID;
  bool ownWaited = false;  // the host's own connection is in waitGroup
  // Text messages the game sent, read ahead of its later requests and relayed one at a time, so
  // that a request waits for one relayed message at most, however many the game sent before it.
  NetList<NetPacketNode> gameMessages;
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

// One packet of a peer's connection, handled at once; a connection that ended is closed. False
// when no packet was read (none complete, one dropped by the layer, or the connection ended).
bool ServePacket(Worker& w, NLsocket connection) {
  NetPacket pk;
  const NLint r = nlRead(connection, pk.bytes, kNetPacketSize);
  if (r == NL_INVALID && LostConnection(nlGetError())) {
    CloseConnection(w.s, connection);
    return false;
  }
  if (r >= 20 && AdmitPacket(w.s, pk, r, connection)) RunDeliveryAndAnswers(w.s);
  return r > 0;
}

// On the host, the game's players waiting for an id marked as registering (-3), as a joined
// machine marks those whose registration it has sent; true when a visible one is still to be
// registered (a hidden player receives no messages: its place among them does not matter).
bool MarkHostGamePlayers(NetState& s) {
  Lock lock(s);
  if (!s.isHost) return false;
  bool waiting = false;
  for (NetPlayer* p = s.localPlayers.head; p; p = p->next) {
    if (p->id == -1) p->id = -3;
    if (p->id == -3 && !p->requestSent && !p->refused && !p->hidden) waiting = true;
  }
  return waiting;
}

// The oldest of the game's text messages not relayed yet, relayed; false when none waits. Players
// the game has made meanwhile came after it: they are marked first, so that the message cannot be
// taken for one to a player without an id.
bool RelayGameMessage(Worker& w) {
  NetState& s = w.s;
  NetPacketNode* n = w.gameMessages.head;
  if (!n) return false;
  MarkHostGamePlayers(s);
  w.gameMessages.Remove(n);
  {
    Lock lock(s);
    s.incoming.Append(n);
  }
  RunDeliveryAndAnswers(s);
  --s.gameMessagesUnrelayed;
  return true;
}

// What the game sent on its own connection, which is in no group of peers, read up to a bound (so
// that the stop request is still seen): requests handled at once, text messages kept to be
// relayed. A leave changes whom the messages sent before it reach, so those are relayed before it.
// False when the connection ended.
bool ReadGame(Worker& w) {
  NetState& s = w.s;
  for (int i = 0; i < kNetGamePacketsPerServe && w.gameMessages.count < kNetGameMessagesWaiting;
       ++i) {
    NetPacket pk;
    const NLint r = nlRead(s.ownConnection, pk.bytes, kNetPacketSize);
    if (r == NL_INVALID && LostConnection(nlGetError())) {
      CloseConnection(s, s.ownConnection);
      return false;
    }
    if (r == 0) return true;
    if (r < 20) continue;
    if (pk.Type() != NetTextMessage) {
      if (pk.Type() == NetLeave) {
        while (RelayGameMessage(w)) {
        }
      }
      if (AdmitPacket(s, pk, r, s.ownConnection)) RunDeliveryAndAnswers(s);
      continue;
    }
    // Without memory for it, the message is dropped, as any the worker cannot keep.
    NetPacketNode* n =
        AdmissiblePacket(s, pk, r, s.ownConnection) ? CopyNode(pk, s.ownConnection) : nullptr;
    if (n) w.gameMessages.Append(n);
    else --s.gameMessagesUnrelayed;
  }
  return true;
}

// ReadGame, and when the game's connection ended, what it held given up. False then.
bool ReadGameOrEnd(Worker& w) {
  if (ReadGame(w)) return true;
  w.gameMessages.Free();
  w.s.gameMessagesUnrelayed = 0;  // the connection ended: nothing more of the game's comes
  return false;
}

// The players the game made since, registered. On the host a player joins after every message the
// game sent before making it, as its registration would on the game's connection: those are read
// and relayed first (the game sends nothing more until its player has its id).
void RegisterGamePlayers(Worker& w) {
  NetState& s = w.s;
  // What the game sent before it made the player is all on its connection, and fits in what
  // ReadGame holds (the game waits while 1000 of its messages are unrelayed).
  if (s.ownConnection != NL_INVALID && MarkHostGamePlayers(s) && ReadGameOrEnd(w)) {
    while (RelayGameMessage(w)) {
    }
  }
  RegisterLocalPlayers(s);
}

// The game's side of the host: its new players registered, its requests answered and one of its
// text messages relayed. Cheap, so it runs between any two peer packets: the game's requests wait
// for one peer packet's handling and one relayed message at most.
void ServeGame(Worker& w) {
  NetState& s = w.s;
  RegisterGamePlayers(w);
  if (s.ownConnection == NL_INVALID || !ReadGameOrEnd(w)) return;
  // Waited on as soon as the group has room for it; meanwhile it is read all the same.
  if (!w.ownWaited) w.ownWaited = nlGroupAddSocket(w.waitGroup, s.ownConnection);
  RelayGameMessage(w);
}

// One packet from each peer's connection that has one, each handled at once, the game served
// between them.
void ReadConnections(Worker& w) {
  NLsocket ready[kNetMaxConnections];
  const NLint n = nlPollGroup(w.hostGroup, NL_READ_STATUS, ready, kNetMaxConnections, 0);
  for (NLint i = 0; i < n; ++i) {
    ServePacket(w, ready[i]);
    ServeGame(w);
  }
}

// Connections whose peers ended them, however much they sent before that is still unread: that is
// read and handled (the game served between packets), and they are closed.
void FinishEnded(Worker& w) {
  NLsocket ended[kNetMaxConnections];
  const NLint n = nlPollGroup(w.hostGroup, NL_ERROR_STATUS, ended, kNetMaxConnections, 0);
  for (NLint i = 0; i < n; ++i) {
    while (ServePacket(w, ended[i])) ServeGame(w);
    // What stops the reading before the end (half a frame, a packet the layer dropped) ends it.
    if (FindConnection(w.s, ended[i])) CloseConnection(w.s, ended[i]);
  }
}

// Connections a write failed on, and those that registered no player in time, are closed.
void CloseFailedAndIdle(NetState& s) {
  const int64_t now = NowMs();
  for (int32_t i = 0; i < s.connections;) {
    const NetConnection& c = s.connectionList[i];
    if (c.failed || (!c.registered && now - c.takenMs >= s.idleConnectionMs.load())) {
      CloseConnection(s, c.socket);
      continue;
    }
    ++i;
  }
}

// Whether a peer's connection holds no player now (none registered yet, or all left).
bool Playerless(const NetState& s, const NetConnection& c) {
  return c.players == 0 && c.socket != s.ownConnection;
}

// The connection that gives its place when the host is full: the oldest without a player of the
// machine that holds the most such. A machine that floods the host with connections evicts its
// own, never one of another machine's that has not registered yet. -1 when every one has a player.
int32_t EvictedConnection(const NetState& s) {
  int32_t evicted = -1, most = 0;
  for (int32_t i = 0; i < s.connections; ++i) {
    const NetConnection& c = s.connectionList[i];
    if (!Playerless(s, c)) continue;
    int32_t same = 0;
    for (int32_t j = 0; j < s.connections; ++j) {
      const NetConnection& d = s.connectionList[j];
      same += Playerless(s, d) && d.machine == c.machine ? 1 : 0;
    }
    if (same > most) {
      most = same;
      evicted = i;
    }
  }
  return evicted;
}

// Room for one more connection: there is some, or connections whose peers ended them give theirs,
// or a peer's without a player now gives its place (EvictedConnection). The host's own connection
// (`own`) always finds room: the oldest peer's gives it.
bool MakeRoom(Worker& w, bool own) {
  NetState& s = w.s;
  if (s.connections < kNetMaxConnections) return true;
  FinishEnded(w);
  if (s.connections < kNetMaxConnections) return true;
  const int32_t evicted = EvictedConnection(s);
  if (evicted >= 0) {
    CloseConnection(s, s.connectionList[evicted].socket);
    return true;
  }
  if (own) CloseConnection(s, s.connectionList[0].socket);
  return own;
}

// The IPv4 address of a connection's peer; 0 when it cannot be had.
uint32_t MachineOf(NLsocket connection) {
  NLaddress from;
  if (!nlGetRemoteAddr(connection, &from)) return 0;
  sockaddr_in sin{};
  std::memcpy(&sin, from.addr, sizeof sin);
  return sin.sin_addr.s_addr;
}

// A new connection, served from the next cycle on. A peer's that finds no room waits for the next
// cycle (`mayWait`) or is closed, as it is when the groups cannot take it. The host's own is kept
// whatever memory the groups can have.
void TakeConnection(Worker& w, NLsocket accepted, bool mayWait) {
  NetState& s = w.s;
  NLaddress from;
  const bool own = s.ownConnection == NL_INVALID && nlGetRemoteAddr(accepted, &from) &&
                   nlAddrCompare(&from, &w.ownEnd);
  if (!MakeRoom(w, own)) {
    if (mayWait) w.waiting = accepted;
    else nlClose(accepted);
    return;
  }
  if (!own &&
      (!nlGroupAddSocket(w.hostGroup, accepted) || !nlGroupAddSocket(w.waitGroup, accepted))) {
    nlClose(accepted);
    return;
  }
  NetConnection& c = s.connectionList[s.connections++];
  c = NetConnection{};
  c.socket = accepted;
  c.machine = MachineOf(accepted);
  c.takenMs = NowMs();
  if (own) {
    s.ownConnection = accepted;
    c.registered = true;  // never idle: it carries the game's own requests
  }
}

// Reads first, so that a connection's end is seen before a new one is counted against the bound;
// then the one that waited for room, and a new connection. False when the listener broke and the
// worker must end.
bool ServeConnections(Worker& w) {
  CloseFailedAndIdle(w.s);
  ServeGame(w);
  ReadConnections(w);
  if (w.waiting != NL_INVALID) {
    const NLsocket waited = w.waiting;
    w.waiting = NL_INVALID;
    TakeConnection(w, waited, false);
  }
  const NLsocket listener = w.s.listenSocket.load();
  const NLsocket accepted = nlAcceptConnection(listener);
  if (accepted != NL_INVALID) {
    WaitOnListener(w, listener, true);
    TakeConnection(w, accepted, true);
    return true;
  }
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

bool SendGameMessage(NetState* s, NetPacket& packet) {
  const NLsocket client = s->clientSocket.load();
  if (!s->isHost || client == NL_INVALID) return SendPacket(client, packet);
  for (int i = 0; s->gameMessagesUnrelayed.load() >= kNetGameMessagesWaiting; ++i) {
    if (i == kNetGameMessagePolls) return false;
    SleepNs(kNetRequestPollNs);
  }
  ++s->gameMessagesUnrelayed;
  if (SendPacket(client, packet)) return true;
  --s->gameMessagesUnrelayed;
  return false;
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
  s->gameMessagesUnrelayed = 0;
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
  // The host's connection to itself comes from the address and port its client socket connected
  // from.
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
    RegisterGamePlayers(w);
    ReadClientSocket(w);
    RunDeliveryAndAnswers(s);
    if (s.listenSocket.load() != NL_INVALID && !ServeConnections(w)) break;
    NLsocket ready[1];
    // Game messages still to relay are the next cycle's work: no wait then.
    nlPollGroup(w.waitGroup, NL_READ_STATUS, ready, 1, w.gameMessages.head ? 0 : kNetWorkerWaitMs);
  }
  if (w.waiting != NL_INVALID) nlClose(w.waiting);
  nlGroupDestroy(w.hostGroup);
  nlGroupDestroy(w.waitGroup);
  // The last touch of the state: after this the main thread may free it.
  Lock lock(s);
  s.stopRequest = 1;
  s.threadRunning = 0;
  return nullptr;
}

bool AdmissiblePacket(NetState& s, NetPacket& pk, int32_t bytesRead, NLsocket origin) {
  bool ok = AcceptReceivedPacket(pk, bytesRead);
  if (ok && origin == s.clientSocket.load()) {
    // From the host: relayed messages, or answers and new ids, which only the host (sender 0) gives.
    const uint8_t type = pk.Type();
    if (type == NetTextMessage) ok = true;
    else if (type == NetPlayerCreated)
      ok = pk.Sender() == 0 && (pk.Target() >= 101 || pk.Target() == kNetRegistrationRefused);
    else ok = type > 99 && pk.Sender() == 0;
  } else if (ok && pk.Type() != NetCreatePlayer) {
    ok = RegisteredOn(s, origin, pk.Sender());
  }
  return ok;
}

bool AdmitPacket(NetState& s, const NetPacket& received, int32_t bytesRead, NLsocket origin) {
  NetPacket pk = received;
  if (!AdmissiblePacket(s, pk, bytesRead, origin)) return false;
  NetPacketNode* node = CopyNode(pk, origin);
  if (!node) {
    // A registration is answered even so: its engine counts on one answer for each. The host
    // handles each packet as it reads it, so no earlier one of the connection waits for its answer.
    if (pk.Type() == NetCreatePlayer && origin != s.clientSocket.load())
      AnswerRegistration(s, origin, kNetRegistrationRefused);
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
      if (player->id >= 0 || player->refused) break;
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
