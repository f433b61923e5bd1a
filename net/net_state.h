// The multiplayer service's shared state, its player records and the network worker thread.
//
// One machine hosts: it listens, connects to itself, keeps every player of the game in
// `hostPlayers`, hands out ids from 101, relays messages and answers queries. Every machine, the host
// too, is a client with one connection to the host (`clientSocket`) and its own players in
// `localPlayers`. All receiving, relaying and answering happens on the worker thread; the commands
// (net_commands.h) run on the main thread, send their own packets and wait for the worker's results.
//
// No allocation of the worker can end the program: one that fails drops the packet, the message or
// the peer at hand, as a packet or a peer that breaks the protocol is dropped.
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

  // A record for `name` (cut to kNetNameMax characters); without a name, the hidden request player.
  explicit NetPlayer(const char* name);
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
  int32_t connections = 0;  // the host's connections open now (the worker's, like `hostPlayers`)
  // The host's end of its own connection to itself, once the worker has taken it (the worker's).
  NLsocket ownConnection = NL_INVALID;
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

// What peers can make a machine hold (the README's "Multiplayer limits"). A game that reads its
// messages reaches none of these; a peer that floods meets them, and memory stays bounded.
// Text messages queued for one local player; further ones for it are dropped until it takes some.
inline constexpr int32_t kNetMaxQueuedMessages = 1024;
// Answers of the host waiting for this machine's next request; further ones are dropped.
inline constexpr int32_t kNetMaxReplies = 16;
// Players registered on one of the host's connections from a peer; the connection that asks for
// more is dropped with its players, as one that breaks the protocol. The host's own connection to
// itself carries the game's own players, which only the game's program makes: it has no such bound.
inline constexpr int32_t kNetMaxPlayersPerConnection = 64;
// Connections the host keeps, its own to itself included; a further one is closed when it is taken.
inline constexpr int32_t kNetMaxConnections = 64;

// Engine start-up: a state with empty lists, no sockets, the stop request set and its mutex.
NetState* CreateNetState();
// Engine shutdown: a leave packet for each local player with an id, the worker stopped, the sockets
// and the layer closed, everything freed. Null is ignored. It asks for no memory: the end of a
// program that ran out of it runs this too.
void ReleaseNetState(NetState* state);

// Writes the tag and sends the packet (payload length + 20 bytes); false when a write failed.
bool SendPacket(NLsocket socket, NetPacket& packet);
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

// The steps of one worker cycle after reading, callable alone (tests, fuzzing).
// A packet read from `origin` (the client socket or a host connection), checked by
// AcceptReceivedPacket and by who may send it there; queued on `incoming` when accepted (false: it
// was refused, or dropped for want of memory).
bool AdmitPacket(NetState& state, const NetPacket& packet, int32_t bytesRead, NLsocket origin);
// Text messages for local players into their queues; host answers, relays and registrations;
// answers for this machine into `replies` and new ids to local players; the rest dropped. Queues
// and players stay within the bounds above.
void RunDeliveryAndAnswers(NetState& state);
