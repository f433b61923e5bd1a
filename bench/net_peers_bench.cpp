// What peers that misbehave cost a host's game and its other players: this process hosts a game
// and plays the peers itself, on raw loopback connections, and prints what the game saw.
//   net_peers_bench [CASE...]   cases: silent broadcast idle reconnect players (default: all)
// silent     four peers register a player, send messages of 1000 bytes to it and never read:
//            how long a message of another peer takes to reach the game, and ten count requests
//            of the game (answered right, and the slowest);
// broadcast  62 peers with a hidden player each broadcast 200 messages of 1000 bytes to a game of
//            20 players: ten count requests during the flood, then count and create after it;
// idle       as many connections as the host keeps, less its own, send nothing; a new peer joins;
// reconnect  the host is full of peers with a player each; one closes and reconnects at once, 20
//            times: how many are refused;
// players    one peer registers 70 players: how many it gets, and whether it is still served.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/net_commands.h"
#include "net/net_state.h"
#include "tests/net/net_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

EngineString T(const std::string& s) { return EngineString::FromText(s.c_str()); }
// A name with a number (appended, not `"P" + text`, which GCC 12 warns about wrongly at -O3).
std::string Named(const char* prefix, int i) {
  std::string name(prefix);
  name += std::to_string(i);
  return name;
}
std::string S(const EngineString& e) { return e.Text(); }

// A game hosted by this process for one case, with `players` of its own.
struct Game {
  explicit Game(int players) {
    NetworkState = CreateNetState();
    port = FreePort();
    ok = StartHosting(T(std::to_string(port))) == 1.0;
    for (int i = 0; i < players && ok; ++i) ok = S(CreateLocalPlayer(T(Named("G", i)))) != "-1";
  }
  ~Game() {
    ReleaseNetState(NetworkState);
    NetworkState = nullptr;
  }
  uint16_t port = 0;
  bool ok = false;
};

// Ten count requests of the game: how many were answered (a count of 0 is no answer), what they
// answered, and the slowest in ms.
void TenCounts(const char* when) {
  int answered = 0;
  double slowest = 0;
  std::string answers;
  for (int i = 0; i < 10; ++i) {
    const auto t = Clock::now();
    const double n = QueryPlayerCount();
    slowest = std::max(slowest, MsSince(t));
    answered += n > 0 ? 1 : 0;
    answers += ' ';
    answers += std::to_string(static_cast<int>(n));
  }
  std::printf("  %s: %d of 10 count requests answered (%s), slowest %.1f ms\n", when, answered,
              answers.c_str() + 1, slowest);
}

// Sends without waiting: false once the connection would block or has ended.
bool SendNow(RawPeer& p, const Bytes& frame) {
  return ::send(p.fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
         static_cast<ssize_t>(frame.size());
}

void Silent() {
  std::printf("silent: 4 peers flood their own player and never read\n");
  Game game(2);
  if (!game.ok) return;
  RawPeer eve;
  eve.Connect(game.port);
  const int32_t eveId = eve.Register("Eve");
  std::vector<RawPeer> silent(4);
  std::vector<Bytes> floods;
  for (auto& p : silent) {
    p.Open();
    const int small = 4096;
    ::setsockopt(p.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    p.Connect(game.port);
    const int32_t id = p.Register("Mute");
    floods.push_back(RawPeer::Frame(PacketBytes(NetTextMessage, id, id, Bytes(1000, 'm'))));
  }
  // They send as fast as the host takes them while the game plays; after a second the host has
  // filled what the kernel holds for them.
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread flooder([&] {
    while (!stop) {
      bool any = false;
      for (size_t i = 0; i < silent.size(); ++i) {
        while (SendNow(silent[i], floods[i])) {
          ++sent;
          any = true;
        }
      }
      if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("  %ld messages sent in the first second\n", sent.load());
  TenCounts("then");
  const auto t = Clock::now();
  eve.SendFrame(PacketBytes(NetTextMessage, 101, eveId, TextBytes("hello")));
  while (S(TakePlayerMessage(T("101"))).empty() && MsSince(t) < 60000) {
  }
  std::printf("  then a message of another peer reached the game after %.1f ms\n", MsSince(t));
  TenCounts("and then");
  stop = true;
  flooder.join();
  std::printf("  %ld messages sent in all\n", sent.load());
}

void Broadcast() {
  std::printf("broadcast: 62 peers with a hidden player broadcast to a game of 20 players\n");
  Game game(20);
  if (!game.ok) return;
  std::vector<RawPeer> peers(62);
  std::vector<int32_t> ids;
  for (auto& p : peers) {
    p.Connect(game.port);
    ids.push_back(p.Register("", true));
  }
  std::vector<int> left(peers.size(), 200);
  std::vector<Bytes> frames;
  for (int32_t id : ids)
    frames.push_back(RawPeer::Frame(PacketBytes(NetTextMessage, -1, id, Bytes(1000, 'b'))));
  // The peers send what the host takes; the game reads its messages between its requests.
  auto pump = [&] {
    bool any = false;
    for (size_t i = 0; i < peers.size(); ++i) {
      while (left[i] > 0 && SendNow(peers[i], frames[i])) --left[i];
      any |= left[i] > 0;
    }
    for (int g = 0; g < 20; ++g) {
      const std::string id = std::to_string(101 + g);
      while (TakePlayerMessage(T(id)).Length() > 0) {
      }
    }
    return any;
  };
  pump();
  int answered = 0;
  double slowest = 0;
  for (int i = 0; i < 10; ++i) {
    pump();
    const auto t = Clock::now();
    answered += QueryPlayerCount() == 20.0 ? 1 : 0;
    slowest = std::max(slowest, MsSince(t));
  }
  std::printf("  during the flood: %d of 10 count requests answered 20, slowest %.1f ms\n",
              answered, slowest);
  const auto t = Clock::now();
  while (pump() && MsSince(t) < 60000) {
  }
  peers.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  TenCounts("after the peers left");
  std::printf("  a new player of the game: %s\n", S(CreateLocalPlayer(T("New"))).c_str());
}

void Idle() {
  std::printf("idle: %d connections send nothing, then a peer joins\n", kNetMaxConnections - 1);
  Game game(1);
  if (!game.ok) return;
  std::vector<RawPeer> idle(size_t(kNetMaxConnections - 1));
  for (auto& p : idle) p.Connect(game.port);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto t = Clock::now();
  int tries = 0;
  int32_t id = -1;
  while (id < 0 && MsSince(t) < 30000) {
    RawPeer late;
    ++tries;
    if (late.Connect(game.port)) id = late.Register("Late");
    if (id >= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("  the peer got id %d after %d tries, %.1f ms\n", id, tries, MsSince(t));
}

void Reconnect() {
  std::printf("reconnect: a full host, one peer closes and connects again at once, 20 times\n");
  Game game(1);
  if (!game.ok) return;
  std::vector<RawPeer> peers(size_t(kNetMaxConnections - 1));
  int registered = 0;
  for (auto& p : peers) {
    p.Connect(game.port);
    registered += p.Register("Full") >= 101 ? 1 : 0;
  }
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    RawPeer& p = peers[size_t(i) % peers.size()];
    p.Close();
    p.Connect(game.port);
    refused += p.Register("Again") >= 101 ? 0 : 1;
  }
  std::printf("  %d peers registered; %d of 20 immediate reconnects refused\n", registered,
              refused);
}

void Players() {
  std::printf("players: one peer registers 70 players\n");
  Game game(1);
  if (!game.ok) return;
  RawPeer p;
  p.Connect(game.port);
  int got = 0, refused = 0;
  int32_t first = -1;
  for (int i = 0; i < 70; ++i) {
    const int32_t id = p.Register(Named("P", i));
    if (first < 0) first = id;
    got += id >= 101 ? 1 : 0;
    refused += id >= 101 ? 0 : 1;
  }
  int32_t count = -1;
  if (p.SendFrame(PacketBytes(NetQueryCount, 0, first))) {
    auto answer = p.ReadPacket();
    if (answer && answer->Type() == NetQueryCount) count = answer->IntPayload();
  }
  std::printf("  %d registered, %d refused; the peer's count request answers %d\n", got, refused,
              count);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> cases(argv + 1, argv + argc);
  if (cases.empty()) cases = {"silent", "broadcast", "idle", "reconnect", "players"};
  for (const std::string& c : cases) {
    if (c == "silent") Silent();
    else if (c == "broadcast") Broadcast();
    else if (c == "idle") Idle();
    else if (c == "reconnect") Reconnect();
    else if (c == "players") Players();
    else std::fprintf(stderr, "unknown case %s\n", c.c_str());
  }
  return 0;
}
