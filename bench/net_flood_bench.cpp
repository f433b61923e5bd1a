// What a flooding peer makes a host hold: this process hosts a game with two local players and
// floods it from a raw connection of its own on loopback, then prints the host's resident memory
// before and after (the peer's share is one socket).
//   net_flood_bench [MESSAGES] [PLAYERS]
// MESSAGES text messages of 1000 bytes go to a local player whose program never reads them
// (default 100000); then one connection asks to register PLAYERS players (default 200000). Either
// figure 0 skips that flood; run them one at a time to see each one's growth alone.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/net_commands.h"
#include "net/net_state.h"
#include "tests/net/net_test_util.h"

namespace {

constexpr size_t kMessageBytes = 1000;

double ResidentMb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long long kb = 0;
  const std::string prefix = std::string(field) + ":";
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::string(line).rfind(prefix, 0) == 0) {
      std::sscanf(line + prefix.size(), "%llu", &kb);
      break;
    }
  }
  std::fclose(f);
  return static_cast<double>(kb) / 1024.0;
}

int32_t QueuedFor(int32_t id) {
  NetState* s = NetworkState;
  int32_t n = -1;
  nlMutexLock(&s->mutex);
  for (const NetPlayer* p = s->localPlayers.head; p; p = p->next) {
    if (p->id == id) n = p->messages.count;
  }
  nlMutexUnlock(&s->mutex);
  return n;
}

EngineString T(const std::string& s) { return EngineString::FromText(s.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const long messages = argc > 1 ? std::atol(argv[1]) : 100000;
  const long players = argc > 2 ? std::atol(argv[2]) : 200000;
  NetworkState = CreateNetState();
  const uint16_t port = FreePort();
  if (StartHosting(T(std::to_string(port))) != 1.0 ||
      std::string(CreateLocalPlayer(T("Ann")).Text()) != "101" ||
      std::string(CreateLocalPlayer(T("Bob")).Text()) != "102") {
    std::fprintf(stderr, "cannot host on port %u\n", port);
    return 1;
  }
  RawPeer peer;
  if (!peer.Connect(port)) return 1;
  const int32_t eve = peer.Register("Eve");
  if (eve < 101) return 1;

  // Ann never reads; a last message to Bob, relayed after all of Ann's, shows the flood is through.
  if (messages > 0) {
    const double before = ResidentMb("VmRSS");
    const Bytes flood =
        RawPeer::Frame(PacketBytes(NetTextMessage, 101, eve, Bytes(kMessageBytes, 'm')));
    for (long i = 0; i < messages; ++i) {
      if (!peer.SendRaw(flood)) return 1;
    }
    peer.SendFrame(PacketBytes(NetTextMessage, 102, eve, TextBytes("end")));
    if (!Eventually([] { return TakePlayerMessage(T("102")).Length() > 0; }, 600000)) return 1;
    std::printf(
        "message flood: %ld messages of %zu bytes to a player that does not read them: %d queued; "
        "host resident %.1f MB -> %.1f MB (peak %.1f MB)\n",
        messages, kMessageBytes, QueuedFor(101), before, ResidentMb("VmRSS"), ResidentMb("VmHWM"));
    while (TakePlayerMessage(T("101")).Length() > 0) {
    }
  }

  // One connection asks for players; answers are read as they come so that the host never waits
  // on the peer.
  if (players <= 0) {
    ReleaseNetState(NetworkState);
    return 0;
  }
  const double beforePlayers = ResidentMb("VmRSS");
  const Bytes create = RawPeer::Frame(CreatePlayerBytes("Flood"));
  constexpr long kBatch = 64;
  long asked = 0, registered = 0, refused = 0;
  bool dropped = false;
  while (asked < players && !dropped) {
    const long batch = std::min(kBatch, players - asked);
    for (long i = 0; i < batch; ++i) peer.SendRaw(create);
    asked += batch;
    for (long i = 0; i < batch; ++i) {
      auto answer = peer.ReadPacket(3000);
      if (!answer) {
        dropped = true;
        break;
      }
      if (answer->Target() >= 101) ++registered;
      else ++refused;
    }
  }
  std::printf(
      "player flood: one connection asked for %ld players: %ld registered, %ld refused%s; "
      "host resident %.1f MB -> %.1f MB (peak %.1f MB)\n",
      players, registered, refused, dropped ? ", then the host dropped the connection" : "",
      beforePlayers, ResidentMb("VmRSS"), ResidentMb("VmHWM"));
  ReleaseNetState(NetworkState);
  NetworkState = nullptr;
  return 0;
}
