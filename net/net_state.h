// The multiplayer service's shared state, its player records and the network worker thread.
//
// One machine hosts: it listens, connects to itself, keeps every player of the game in
// `hostPlayers`, hands out ids from 101, relays messages and answers queries. Every machine, the host
// too, is a client with one connection to the host (`clientSocket`) and its own players in
// `localPlayers`. All receiving, relaying and answering happens on the worker thread; the commands
// (net_commands.h) run on the main thread, send their own packets and wait for the worker's results.
// On the host the worker is both ends of its own connection: it registers the game's players
// itself and hands what it would send there (ids, answers, relayed messages) to them directly, so
// that it never writes to a connection only it reads, whatever the load. It reads what the game
// sent at the start of each cycle and between any two packets of peers, answering requests at once
// and relaying the game's messages one at a time: a request of the game waits for the handling of
// one peer packet and one of the game's messages at most. A leave of one of the game's players,
// and a player the game makes, come after all the messages the game sent before them, as they
// would through the connection (a request behind them waits for those too).
//
// The worker never waits on a peer: writes to the host's connections never wait (hawknl.h), and a
// peer that does not take what is written to it is dropped as one that breaks the protocol is.
//
// No allocation of the worker can end the program: one that fails drops the packet, the message or
// the peer at hand, or refuses the registration it was for; never the host's own connection.
//
// Ownership and locking: the engine's one NetState lives in `NetworkState` from start-up to shutdown.
// `mutex` guards `localPlayers` (and each record's `messages`), `replies`, `stopRequest` and
// `threadRunning`. `incoming`, `hostPlayers` and `nextPlayerId` belong to the worker while it runs;
// the main thread touches them only after StopNetworkThread. The socket ids are atomic because a
// worker that meets a broken listener closes both sockets itself. Nobody holds the mutex while
// writing to a socket or sleeping.
#pragma once

#include <atomic>
#include <cstdint>

#include "net/hawknl.h"
#include "net/net_packet.h"

// An intrusive doubly-linked list: nodes are appended at the tail and removed from anywhere.
template <typename Node>
struct NetList {
  Node* head = nullptr;
  Node* tail = nullptr;
  int32_t count = 0;

  NetList() = default;
  NetList(const NetList&) = delete;
  NetList& operator=(const NetList&) = delete;
  ~NetList() { Free(); }

  void Append(Node* n) {
    n->prev = tail;
    n->next = nullptr;
    if (tail) tail->next = n;
    else head = n;
    tail = n;
    ++count;
  }
  void Remove(Node* n) {
    if (n->prev) n->prev->next = n->next;
    else head = n->next;
    if (n->next) n->next->prev = n->prev;
    else tail = n->prev;
    n->prev = n->next = nullptr;
    --count;
  }
  // Removes and deletes every node from the head on.
  void Free() {
    while (Node* n = head) {
      Remove(n);
      delete n;
    }
  }
};

struct NetPacketNode {
  NetPacketNode* prev = nullptr;
  NetPacketNode* next = nullptr;
  NetPacket packet;
  NLsocket origin = NL_INVALID;  // the connection the packet was read from
};

struct NetPlayer {
  NetPlayer* prev = nullptr;
  NetPlayer* next = nullptr;
  int32_t socket = -1;  // on the host: the connection the player was registered on
  // >= 101 assigned; -1 waiting for an id; -3 id requested; -2 given up (the worker deletes it).
  int32_t id = -1;
  uint8_t hidden = 0;  // the machine's request player: not counted, not indexed, no broadcasts
  uint8_t reserved = 0;
  char name[128] = {};
  NetList<NetPacketNode> messages;  // received text messages, oldest first (local records)
  // The worker's registration went out, so one NetPlayerCreated answer is due for this record, even
  // after the waiting command gave up on it.
  bool requestSent = false;
  bool leaveSent = false;  // shutdown sent the player's leave packet
  bool refused = false;  // the host refused the registration: the waiting command gives up at once

  // A record for `name` (cut to kNetNameMax characters); without a name, the hidden request player.
  explicit NetPlayer(const char* name);
};

// Connections the host keeps, its own to itself included (the room of the host's poll). When all
// are taken, a new one takes the place of one whose peer ended it, or else of the oldest peer's
// that has no player now, from the machine that holds the most such; without one, it is closed,
// after the next cycle's reads have shown which connections ended.
inline constexpr int32_t kNetMaxConnections = 100;
// A peer's connection that has registered no player this long after it was taken is closed. One
// whose players have all left is not: a joined machine may hold none between games.
inline constexpr int32_t kNetIdleConnectionMs = 5000;

// A connection the host has taken (the worker's).
struct NetConnection {
  NLsocket socket = NL_INVALID;
  int64_t takenMs = 0;      // when it was taken, on the monotonic clock
  uint32_t machine = 0;     // the peer's IPv4 address as the layer gives it (0: unknown)
  int32_t players = 0;      // players registered on it now
  bool registered = false;  // a player was registered on it (the host's own counts as one)
  bool failed = false;      // a write to it failed: it is closed at the worker's next step
};

struct NetState {
  int32_t nextPlayerId = 101;
  int32_t ownRequestId = -1;
  uint8_t isHost = 0;
  std::atomic<NLsocket> listenSocket{NL_INVALID};
  std::atomic<NLsocket> clientSocket{NL_INVALID};
  NetList<NetPlayer> localPlayers;
  NetList<NetPlayer> hostPlayers;
  int32_t netType = 0;
  int32_t connType = 0;
  uint8_t stopRequest = 1;
  uint8_t threadRunning = 0;
  NLmutex mutex = nullptr;
  NetList<NetPacketNode> incoming;
  NetList<NetPacketNode> replies;
  // The host's connections open now, in the order they were taken (the worker's, like
  // `hostPlayers`).
  NetConnection connectionList[kNetMaxConnections];
  int32_t connections = 0;
  // The host's end of its own connection to itself, once the worker has taken it (the worker's).
  // What the host sends there is handed to this machine's players in the process, never written.
  NLsocket ownConnection = NL_INVALID;
  // On the host: text messages the game has sent and the worker has not relayed (or dropped) yet.
  // The game sends no more while kNetGameMessagesWaiting are, so that the worker can always read
  // all of them, and the game's requests behind them, at once.
  std::atomic<int32_t> gameMessagesUnrelayed{0};
  // How long a connection may stay without a player before the host closes it; tests change it.
  std::atomic<int32_t> idleConnectionMs{kNetIdleConnectionMs};
};

extern NetState* NetworkState;

// Waits of the main thread: `kNetRequestPolls` looks, `kNetRequestPollNs` apart, for an id or an
// answer; the stop of the worker in steps of `kNetStopPollNs`, at most `kNetStopPolls` of them.
inline constexpr int kNetRequestPolls = 250;
inline constexpr long kNetRequestPollNs = 2'000'000;
inline constexpr int kNetStopPolls = 5000;
inline constexpr long kNetStopPollNs = 1'000'000;
// The worker waits on its sockets at most this long per cycle, so it sees new local players and the
// stop request soon.
inline constexpr int kNetWorkerWaitMs = 10;
// Packets the host reads at most from its own connection each time it serves the game (at the
// start of each cycle and after each peer packet).
inline constexpr int kNetGamePacketsPerServe = 1000;
// Text messages of the game on the host that are not relayed yet; the game waits for room to send
// another, at most kNetGameMessagePolls looks kNetRequestPollNs apart (then it is not sent).
inline constexpr int32_t kNetGameMessagesWaiting = 1000;
inline constexpr int kNetGameMessagePolls = 2000;

// What peers can make a machine hold (the README's "Multiplayer limits"). A game that reads its
// messages reaches none of these; a peer that floods meets them, and memory stays bounded.
// Text messages queued for one local player; further ones for it are dropped until it takes some.
inline constexpr int32_t kNetMaxQueuedMessages = 1024;
// Answers of the host waiting for this machine's next request; further ones are dropped.
inline constexpr int32_t kNetMaxReplies = 16;
// Players registered on one of the host's connections from a peer; a further registration there is
// refused alone (answered with kNetRegistrationRefused). The host's own players, which only the
// game's program makes, have no such bound.
inline constexpr int32_t kNetMaxPlayersPerConnection = 64;
// The target of a NetPlayerCreated answer that refuses the registration (no memory, or the
// connection's players at their bound). It names no player; an engine that only knows ids from 101
// keeps waiting and gives the player up as when no answer came.
inline constexpr int32_t kNetRegistrationRefused = -3;

// Engine start-up: a state with empty lists, no sockets, the stop request set and its mutex.
NetState* CreateNetState();
// Engine shutdown: a leave packet for each local player with an id, the worker stopped, the sockets
// and the layer closed, everything freed. Null is ignored. It asks for no memory: the end of a
// program that ran out of it runs this too.
void ReleaseNetState(NetState* state);

// Writes the tag and sends the packet (payload length + 20 bytes); false when a write failed.
bool SendPacket(NLsocket socket, NetPacket& packet);
// A text message of the game to the host; on the host once fewer than kNetGameMessagesWaiting are
// unrelayed (false when no room came in time, or the write failed).
bool SendGameMessage(NetState* state, NetPacket& packet);
// Asks the worker to stop and waits (bounded) for it to end; true once no worker runs.
bool StopNetworkThread(NetState* state);
void CloseNetSockets(NetState* state);
// Stops the worker, closes both sockets, frees both player lists and resets the ids. False only
// when a worker would not stop: then nothing is freed.
bool ResetNetwork(NetState* state);
// Marks the worker running and starts it; false (and nothing running) when no thread starts.
bool StartNetworkThread(NetState* state);
void* NetworkThreadMain(void* state);
// Sends a request to the host (registering the machine's hidden request player first when it has
// none) and waits for the host's answer of the same type, which it copies over `packet`.
bool SendRequestAwaitReply(NetState* state, NetPacket& packet);
// Appends `player` to the local players and waits for the host to give it an id; -1 when none came
// (the record is then given up).
int32_t AwaitPlayerId(NetState* state, NetPlayer* player);

// The steps of the worker for what it read, callable alone (tests, fuzzing): the host handles each
// packet of its connections as it reads it, a joined machine what it read from the host in a cycle.
// Connections that are in no connection list (the fuzz target's) are served all the same.
// A packet read from `origin` (the client socket or a host connection), checked by
// AcceptReceivedPacket and by who may send it there; queued on `incoming` when accepted (false: it
// was refused, or dropped for want of memory).
bool AdmitPacket(NetState& state, const NetPacket& packet, int32_t bytesRead, NLsocket origin);
// The checks of AdmitPacket alone: whether `packet` may be taken (its text is cut to its length).
bool AdmissiblePacket(NetState& state, NetPacket& packet, int32_t bytesRead, NLsocket origin);
// Text messages for local players into their queues; host answers, relays and registrations;
// answers for this machine into `replies` and new ids to local players; the rest dropped. Queues
// and players stay within the bounds above.
void RunDeliveryAndAnswers(NetState& state);
