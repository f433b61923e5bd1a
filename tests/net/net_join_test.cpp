// Engines in separate processes: this one hosts, peer processes (net_peer) join it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <csignal>
#include <memory>

#include "net/net_commands.h"
#include "net/net_state.h"
#include "tests/net/net_test_util.h"
#include "tests/test_support/program_launch.h"

namespace net_join_test {

namespace {

EngineString T(const std::string& s) { return EngineString::FromText(s.c_str()); }
std::string S(const EngineString& e) { return e.Text(); }

// A net_peer process driven line by line over pipes.
class PeerProcess {
 public:
  PeerProcess() {
    std::signal(SIGPIPE, SIG_IGN);  // a peer that has ended must not end the test
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      test_support::ExecProgram(NET_PEER_PATH, {NET_PEER_PATH});
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toPeer = fdopen(in[1], "w");
    fromPeer = fdopen(out[0], "r");
  }
  ~PeerProcess() {
    if (toPeer) {
      std::fputs("quit\n", toPeer);
      std::fclose(toPeer);
    }
    if (fromPeer) std::fclose(fromPeer);
    if (pid > 0) {
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
  void Send(const std::string& command) {
    std::fprintf(toPeer, "%s\n", command.c_str());
    std::fflush(toPeer);
  }
  std::string Answer() {
    char line[4096];
    if (!std::fgets(line, sizeof line, fromPeer)) return "<no answer>";
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::string Ask(const std::string& command) {
    Send(command);
    return Answer();
  }

  pid_t pid = -1;
  std::FILE* toPeer = nullptr;
  std::FILE* fromPeer = nullptr;
};

class JoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = std::to_string(FreePort());
    ASSERT_EQ(StartHosting(T(port)), 1.0);
  }
  EngineNetwork net;
  std::string port;
};

TEST_F(JoinTest, AJoinedEngineExchangesMessagesWithTheHost) {
  ASSERT_EQ(S(CreateLocalPlayer(T("Ann"))), "101");
  PeerProcess peer;
  ASSERT_EQ(peer.Ask("join 127.0.0.1 " + port), "1");  // its request player is 102
  ASSERT_EQ(peer.Ask("create Bob"), "103");
  EXPECT_EQ(peer.Ask("count"), "2");
  EXPECT_EQ(S(QueryPlayerName(T("103"))), "Bob");

  EXPECT_EQ(peer.Ask("send 103 101 hello"), "1");
  EngineString m;
  ASSERT_TRUE(Eventually([&] { return (m = TakePlayerMessage(T("101"))).Length() > 0; }));
  EXPECT_EQ(S(m), "hello");
  EXPECT_EQ(S(LastSenderText()), "103");

  ASSERT_EQ(SendPlayerMessage(T("101"), T("0"), T("to all")), 1.0);
  EXPECT_EQ(peer.Ask("expect 103 x 0"), "extra to all");

  // A peer that ends says goodbye: its players leave the game.
  peer.Send("quit");
  EXPECT_TRUE(Eventually([] { return QueryPlayerCount() == 1.0; }));
}

// A joined game that makes more players than its connection may hold: those past the bound get the
// id text -1, the others play on.
TEST_F(JoinTest, AJoinedGamePastItsPlayerBoundKeepsItsPlayers) {
  ASSERT_EQ(S(CreateLocalPlayer(T("Ann"))), "101");
  PeerProcess peer;
  ASSERT_EQ(peer.Ask("join 127.0.0.1 " + port), "1");  // its request player is 102
  std::vector<std::string> ids;
  for (int i = 0; i < kNetMaxPlayersPerConnection + 6; ++i) ids.push_back(peer.Ask("create p"));
  // The hidden request player holds one of the connection's places.
  for (int i = 0; i < kNetMaxPlayersPerConnection - 1; ++i)
    EXPECT_EQ(ids[size_t(i)], std::to_string(103 + i)) << i;
  for (size_t i = kNetMaxPlayersPerConnection - 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], "-1");
  EXPECT_EQ(peer.Ask("count"), std::to_string(1 + kNetMaxPlayersPerConnection - 1));  // Ann too
  const std::string last = ids[kNetMaxPlayersPerConnection - 2];
  ASSERT_EQ(SendPlayerMessage(T("101"), T(last), T("hello")), 1.0);
  EXPECT_EQ(peer.Ask("expect " + last + " x 0"), "extra hello");
  EXPECT_EQ(peer.Ask("send " + last + " 101 back"), "1");
  EngineString m;
  ASSERT_TRUE(Eventually([&] { return (m = TakePlayerMessage(T("101"))).Length() > 0; }));
  EXPECT_EQ(S(m), "back");
}

// 32 players (8 here, 8 in each of three peers), each sending 1000 messages to the next one round
// the ring, all through this host: every message arrives once, in order.
TEST_F(JoinTest, ThirtyTwoPlayersThousandMessagesEach) {
  constexpr int kPeers = 3, kPerMachine = 8, kMessages = 1000;
  std::vector<std::string> local;
  for (int i = 0; i < kPerMachine; ++i)
    local.push_back(S(CreateLocalPlayer(T("h" + std::to_string(i)))));
  std::vector<std::unique_ptr<PeerProcess>> peers;
  std::vector<std::vector<std::string>> ids(1, local);
  for (int p = 0; p < kPeers; ++p) {
    peers.push_back(std::make_unique<PeerProcess>());
    ASSERT_EQ(peers.back()->Ask("join 127.0.0.1 " + port), "1");
    ids.emplace_back();
    for (int i = 0; i < kPerMachine; ++i)
      ids.back().push_back(peers.back()->Ask("create p" + std::to_string(i)));
  }
  std::vector<std::string> ring;
  for (const auto& machine : ids) {
    for (const auto& id : machine) {
      ASSERT_GE(std::stoi(id), 101);
      ring.push_back(id);
    }
  }
  ASSERT_EQ(ring.size(), 32u);
  auto next = [&](size_t k) { return ring[(k + 1) % ring.size()]; };
  auto prev = [&](size_t k) { return ring[(k + ring.size() - 1) % ring.size()]; };

  // Every peer sends for all its players, then checks what its players received.
  for (int p = 0; p < kPeers; ++p) {
    for (int i = 0; i < kPerMachine; ++i) {
      const size_t k = static_cast<size_t>((p + 1) * kPerMachine + i);
      peers[p]->Send("sendmany " + ring[k] + " " + next(k) + " " + std::to_string(kMessages));
    }
    for (int i = 0; i < kPerMachine; ++i) {
      const size_t k = static_cast<size_t>((p + 1) * kPerMachine + i);
      peers[p]->Send("expect " + ring[k] + " " + prev(k) + " " + std::to_string(kMessages));
    }
  }
  for (int i = 0; i < kPerMachine; ++i) {
    for (int n = 0; n < kMessages; ++n) {
      ASSERT_EQ(SendPlayerMessage(T(ring[i]), T(next(i)), T(ring[i] + "-" + std::to_string(n))),
                1.0);
    }
  }
  for (int i = 0; i < kPerMachine; ++i) {
    const std::string from = prev(static_cast<size_t>(i));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int n = 0; n < kMessages;) {
      const EngineString m = TakePlayerMessage(T(ring[i]));
      if (m.Length() == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ring[i] << " has " << n;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      ASSERT_EQ(S(m), from + "-" + std::to_string(n));
      ASSERT_EQ(S(LastSenderText()), from);
      ++n;
    }
  }
  for (int p = 0; p < kPeers; ++p) {
    for (int i = 0; i < kPerMachine; ++i) EXPECT_EQ(peers[p]->Answer(), "sent") << p << " " << i;
    for (int i = 0; i < kPerMachine; ++i) EXPECT_EQ(peers[p]->Answer(), "ok") << p << " " << i;
  }
  for (int i = 0; i < kPerMachine; ++i) EXPECT_EQ(S(TakePlayerMessage(T(ring[i]))), "");
}

}  // namespace

}  // namespace net_join_test
