// One process hosting a game with several local players: ids, queries, messages, leaving, ports.
#include <gtest/gtest.h>

#include "net/net_commands.h"
#include "net/net_state.h"
#include "tests/net/net_test_util.h"

namespace net_host_test {

namespace {

EngineString T(const char* s) { return EngineString::FromText(s); }
std::string S(const EngineString& e) { return e.Text(); }

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    ASSERT_EQ(StartHosting(T(std::to_string(port).c_str())), 1.0);
  }
  EngineNetwork net;
  uint16_t port = 0;
};

TEST_F(HostTest, PlayersGetIdsFrom101AndQueriesSeeOnlyVisibleOnes) {
  EXPECT_EQ(S(CreateLocalPlayer(T("Ann"))), "101");
  EXPECT_EQ(S(CreateLocalPlayer(T("Bob"))), "102");
  // The first query registers the hidden request player (103) and counts only the visible ones.
  EXPECT_EQ(QueryPlayerCount(), 2.0);
  EXPECT_EQ(NetworkState->ownRequestId, 103);
  EXPECT_EQ(S(QueryPlayerIdAt(0)), "101");
  EXPECT_EQ(S(QueryPlayerIdAt(1)), "102");
  EXPECT_EQ(S(QueryPlayerIdAt(2)), "0");
  EXPECT_EQ(S(QueryPlayerIdAt(-1)), "0");
  EXPECT_EQ(S(QueryPlayerName(T("102"))), "Bob");
  // Unknown ids and the nameless request player get no answer.
  EXPECT_EQ(S(QueryPlayerName(T("999"))), "NO_DATA");
  EXPECT_EQ(S(QueryPlayerName(T("103"))), "NO_DATA");
  // Each player is held once by the host and once locally.
  ASSERT_TRUE(StopNetworkThread(NetworkState));
  EXPECT_EQ(NetworkState->hostPlayers.count, 3);
  EXPECT_EQ(NetworkState->localPlayers.count, 3);
}

TEST_F(HostTest, BroadcastReachesEveryOtherVisiblePlayerOnce) {
  ASSERT_EQ(S(CreateLocalPlayer(T("Ann"))), "101");
  ASSERT_EQ(S(CreateLocalPlayer(T("Bob"))), "102");
  ASSERT_EQ(S(CreateLocalPlayer(T("Cid"))), "103");
  EXPECT_EQ(SendPlayerMessage(T("101"), T("0"), T("hello all")), 1.0);
  for (const char* id : {"102", "103"}) {
    EngineString m;
    ASSERT_TRUE(Eventually([&] { return (m = TakePlayerMessage(T(id))).Length() > 0; })) << id;
    EXPECT_EQ(S(m), "hello all");
    EXPECT_EQ(S(LastSenderText()), "101");
  }
  // A targeted one reaches only its player; round trips through the host prove nothing else came.
  EXPECT_EQ(SendPlayerMessage(T("103"), T("102"), T("psst")), 1.0);
  EngineString m;
  ASSERT_TRUE(Eventually([&] { return (m = TakePlayerMessage(T("102"))).Length() > 0; }));
  EXPECT_EQ(S(m), "psst");
  EXPECT_EQ(QueryPlayerCount(), 3.0);
  EXPECT_EQ(S(TakePlayerMessage(T("101"))), "");
  EXPECT_EQ(S(TakePlayerMessage(T("102"))), "");
  EXPECT_EQ(S(TakePlayerMessage(T("103"))), "");
  EXPECT_EQ(S(LastSenderText()), "103");
  // Not a local player: nothing, and the last sender stays.
  EXPECT_EQ(S(TakePlayerMessage(T("555"))), "");
  EXPECT_EQ(S(LastSenderText()), "103");
}

TEST_F(HostTest, LongTextsAreCutToWhatTheRecordAndPacketHold) {
  const std::string longName(300, 'n');
  ASSERT_EQ(S(CreateLocalPlayer(T(longName.c_str()))), "101");
  ASSERT_EQ(S(CreateLocalPlayer(T("Bob"))), "102");
  EXPECT_EQ(S(QueryPlayerName(T("101"))), std::string(127, 'n'));
  const std::string longText(5000, 'm');
  EXPECT_EQ(SendPlayerMessage(T("101"), T("102"), T(longText.c_str())), 1.0);
  EngineString m;
  ASSERT_TRUE(Eventually([&] { return (m = TakePlayerMessage(T("102"))).Length() > 0; }));
  EXPECT_EQ(S(m), std::string(1024, 'm'));
}

TEST_F(HostTest, LeavingPlayerIsNoLongerCounted) {
  ASSERT_EQ(S(CreateLocalPlayer(T("Ann"))), "101");
  ASSERT_EQ(S(CreateLocalPlayer(T("Bob"))), "102");
  EXPECT_EQ(QueryPlayerCount(), 2.0);
  EXPECT_EQ(RemovePlayer(T("101")), 1.0);
  EXPECT_EQ(QueryPlayerCount(), 1.0);
  EXPECT_EQ(S(QueryPlayerIdAt(0)), "102");
  // Negative ids send nothing; the answer is 1.0 all the same.
  EXPECT_EQ(RemovePlayer(T("-1")), 1.0);
  EXPECT_EQ(QueryPlayerCount(), 1.0);
  // The machine's own record stays until the next reset.
  ASSERT_TRUE(StopNetworkThread(NetworkState));
  EXPECT_EQ(NetworkState->localPlayers.count, 3);
}

// The host answers the game's requests ahead of its text messages, but a leave changes whom those
// sent before it reach: a player the game removes still gets every message sent to it, and every
// broadcast, before its removal.
TEST_F(HostTest, ALeaveComesAfterTheMessagesSentBeforeIt) {
  ASSERT_EQ(S(CreateLocalPlayer(T("Ann"))), "101");
  ASSERT_EQ(S(CreateLocalPlayer(T("Bob"))), "102");
  ASSERT_EQ(S(CreateLocalPlayer(T("Cid"))), "103");
  constexpr int kEach = 50;
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(SendPlayerMessage(T("101"), T("102"), T(("m" + std::to_string(i)).c_str())), 1.0);
  }
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(SendPlayerMessage(T("101"), T("0"), T(("b" + std::to_string(i)).c_str())), 1.0);
  }
  EXPECT_EQ(RemovePlayer(T("102")), 1.0);
  EXPECT_EQ(RemovePlayer(T("103")), 1.0);
  // Answered after both leaves, which come after every message.
  EXPECT_EQ(QueryPlayerCount(), 1.0);
  int bob = 0, cid = 0;
  while (TakePlayerMessage(T("102")).Length() > 0) ++bob;
  while (TakePlayerMessage(T("103")).Length() > 0) ++cid;
  EXPECT_EQ(bob, 2 * kEach);
  EXPECT_EQ(cid, kEach);
}

// Nor does a player the game makes get the broadcasts the game sent before making it.
TEST_F(HostTest, APlayerTheGameMakesJoinsAfterTheMessagesSentBeforeIt) {
  ASSERT_EQ(S(CreateLocalPlayer(T("Ann"))), "101");
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(SendPlayerMessage(T("101"), T("0"), T(("b" + std::to_string(i)).c_str())), 1.0);
  }
  ASSERT_EQ(S(CreateLocalPlayer(T("Dan"))), "102");
  EXPECT_EQ(QueryPlayerCount(), 2.0);
  int dan = 0;
  while (TakePlayerMessage(T("102")).Length() > 0) ++dan;
  EXPECT_EQ(dan, 0);
}

TEST_F(HostTest, HostingAgainStartsAFreshGame) {
  ASSERT_EQ(S(CreateLocalPlayer(T("Ann"))), "101");
  ASSERT_EQ(StartHosting(T(std::to_string(port).c_str())), 1.0);
  EXPECT_EQ(NetworkState->localPlayers.count, 0);
  EXPECT_EQ(S(CreateLocalPlayer(T("Zed"))), "101");
  EXPECT_EQ(QueryPlayerCount(), 1.0);
}

// The bound on players per connection is against peers: the host's own connection carries every
// player the game itself makes, and its requests (whose hidden player comes after them) are still
// answered.
TEST_F(HostTest, TheGameMakesMorePlayersThanAPeerMay) {
  const int32_t players = kNetMaxPlayersPerConnection + 6;
  for (int32_t i = 0; i < players; ++i) {
    const std::string name = "P" + std::to_string(i);
    ASSERT_EQ(S(CreateLocalPlayer(T(name.c_str()))), std::to_string(101 + i));
  }
  const std::string last = std::to_string(100 + players);
  EXPECT_EQ(QueryPlayerCount(), players);
  EXPECT_EQ(S(QueryPlayerIdAt(players - 1)), last);
  EXPECT_EQ(S(QueryPlayerName(T(last.c_str()))), "P" + std::to_string(players - 1));
  ASSERT_EQ(SendPlayerMessage(T("101"), T(last.c_str()), T("last")), 1.0);
  EngineString m;
  ASSERT_TRUE(Eventually([&] { return (m = TakePlayerMessage(T(last.c_str()))).Length() > 0; }));
  EXPECT_EQ(S(m), "last");
}

TEST(NetStateTest, StopWithoutWorkerReturnsAtOnceAndWaitsFailWithoutOne) {
  EngineNetwork net;
  EXPECT_TRUE(StopNetworkThread(NetworkState));
  // No game: the registration gives up and its record is marked for the worker to delete.
  EXPECT_EQ(S(CreateLocalPlayer(T("Solo"))), "-1");
  EXPECT_EQ(NetworkState->localPlayers.tail->id, -2);
  EXPECT_EQ(QueryPlayerCount(), 0.0);
  EXPECT_EQ(S(QueryPlayerIdAt(0)), "0");
  EXPECT_EQ(SendPlayerMessage(T("101"), T("0"), T("x")), 0.0);
}

TEST(NetPortTest, PortTexts) {
  const struct {
    const char* text;
    uint16_t port;
  } cases[] = {{"", 26000},        {"0", 26000}, {"-5", 26000}, {"abc", 26000}, {"70000", 4464},
               {"27015.9", 27015}, {"65536", 0}, {"131072", 0}, {"1e300", 0}};
  for (const auto& c : cases) EXPECT_EQ(NetPortFromText(T(c.text)), c.port) << c.text;
}

TEST(NetPortTest, PortZeroFailsToHostAndLeavesTheListenerOpen) {
  EngineNetwork net;
  EXPECT_EQ(StartHosting(T("65536")), 0.0);
  EXPECT_NE(NetworkState->listenSocket.load(), NL_INVALID);
  EXPECT_EQ(NetworkState->clientSocket.load(), NL_INVALID);
}

TEST(NetJoinTest, UnresolvableOrRefusedHostFailsTheJoin) {
  EngineNetwork net;
  RawListener local;  // would take a connection that fell back to this machine
  EXPECT_EQ(JoinHost(T("bad..name"), T(std::to_string(local.port).c_str())), 0.0);
  EXPECT_EQ(local.Accept(100).fd, -1);
  EXPECT_EQ(JoinHost(T("127.0.0.1"), T(std::to_string(FreePort()).c_str())), 0.0);
  EXPECT_EQ(NetworkState->clientSocket.load(), NL_INVALID);
  EXPECT_EQ(NetworkState->threadRunning, 0);
}

}  // namespace

}  // namespace net_host_test
