// A host facing a raw peer that speaks the layer's framing but sends whatever it likes: malformed,
// oversized, truncated and impersonating packets are refused, nothing crashes, and nobody but the
// peer's own players is ever removed.
#include <gtest/gtest.h>

#include "net/net_commands.h"
#include "net/net_state.h"
#include "tests/net/net_test_util.h"

namespace net_raw_peer_test {

namespace {

EngineString T(const char* s) { return EngineString::FromText(s); }
std::string S(const EngineString& e) { return e.Text(); }

class RawPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    ASSERT_EQ(StartHosting(T(std::to_string(port).c_str())), 1.0);
    ASSERT_EQ(S(CreateLocalPlayer(T("Ann"))), "101");
    ASSERT_EQ(S(CreateLocalPlayer(T("Bob"))), "102");
    ASSERT_TRUE(peer.Connect(port));
    peerId = peer.Register("Eve");
    ASSERT_EQ(peerId, 103);
  }
  // A count request from the peer: once answered, everything it sent before has been handled.
  int32_t PeerCount() {
    if (!peer.SendFrame(PacketBytes(NetQueryCount, 0, peerId))) return -1;
    auto answer = peer.ReadPacket();
    return answer && answer->Type() == NetQueryCount ? answer->IntPayload() : -1;
  }

  EngineNetwork net;
  uint16_t port = 0;
  RawPeer peer;
  int32_t peerId = 0;
};

TEST_F(RawPeerTest, MalformedAndImpersonatingPacketsAreDropped) {
  Bytes wrongTag = PacketBytes(NetTextMessage, -1, peerId, TextBytes("x"));
  wrongTag[0] = 'Y';
  Bytes short19 = PacketBytes(NetQueryCount, 0, peerId);
  short19.resize(19);
  Bytes unknownType = PacketBytes(NetTextMessage, -1, peerId, TextBytes("x"));
  unknownType[4] = 77;
  const struct {
    const char* what;
    Bytes frame;
  } cases[] = {
      {"19 bytes", short19},
      {"wrong tag", wrongTag},
      {"unknown type", unknownType},
      {"length -1", PacketBytes(NetTextMessage, 101, peerId, TextBytes("x"), -1)},
      {"length 1025", PacketBytes(NetTextMessage, -1, peerId, Bytes(1024, 'a'), 1025)},
      {"length 5000", PacketBytes(NetTextMessage, -1, peerId, TextBytes("x"), 5000)},
      {"length beyond the bytes sent",
       PacketBytes(NetTextMessage, -1, peerId, TextBytes("abc"), 40)},
      {"message as player 101", PacketBytes(NetTextMessage, 102, 101, TextBytes("from Ann?"))},
      {"message as the host", PacketBytes(NetTextMessage, -1, 0, TextBytes("from host?"))},
      {"leave as player 101", PacketBytes(NetLeave, 0, 101)},
      {"leave as player 102", PacketBytes(NetLeave, 0, 102)},
      {"forged new id at the host", PacketBytes(NetPlayerCreated, 555, 0)},
      {"forged answer at the host", PacketBytes(NetQueryCount, 104, 0, IntPayload(99))},
      {"query as player 101", PacketBytes(NetQueryName, 0, 101, IntPayload(102))},
  };
  for (const auto& c : cases) ASSERT_TRUE(peer.SendFrame(c.frame)) << c.what;
  // A frame the layer's buffer cannot hold, and one that breaks nothing but itself.
  ASSERT_TRUE(peer.SendFrame(Bytes(3000, 'Z')));

  EXPECT_EQ(PeerCount(), 3);
  // The only thing that came back was the count answer: no name answer for the impersonated query.
  EXPECT_FALSE(peer.ReadPacket(100).has_value());
  // Nobody received anything, and the host's own requests still get their own answers.
  EXPECT_EQ(S(TakePlayerMessage(T("101"))), "");
  EXPECT_EQ(S(TakePlayerMessage(T("102"))), "");
  EXPECT_EQ(QueryPlayerCount(), 3.0);
  EXPECT_EQ(S(QueryPlayerIdAt(0)), "101");
  EXPECT_EQ(S(QueryPlayerIdAt(1)), "102");
  EXPECT_EQ(S(CreateLocalPlayer(T("Cid"))), "105");  // 104 went to the host's request player
}

TEST_F(RawPeerTest, ThePeersOwnPacketsWork) {
  ASSERT_TRUE(peer.SendFrame(PacketBytes(NetTextMessage, 101, peerId, TextBytes("hi Ann"))));
  EngineString m;
  ASSERT_TRUE(Eventually([&] { return (m = TakePlayerMessage(T("101"))).Length() > 0; }));
  EXPECT_EQ(S(m), "hi Ann");
  EXPECT_EQ(S(LastSenderText()), "103");
  // A broadcast from the host's player reaches the peer addressed to it, once.
  ASSERT_EQ(SendPlayerMessage(T("101"), T("0"), T("all")), 1.0);
  auto relayed = peer.ReadPacket();
  ASSERT_TRUE(relayed.has_value());
  EXPECT_EQ(relayed->Type(), NetTextMessage);
  EXPECT_EQ(relayed->Target(), peerId);
  EXPECT_EQ(relayed->Sender(), 101);
  EXPECT_EQ(relayed->Length(), 3);
  EXPECT_STREQ(relayed->Text(), "all");
  // A relay sends what was received, no more: 3 payload bytes and 20 of header and trailer.
  EXPECT_EQ(PeerCount(), 3);
}

TEST_F(RawPeerTest, LostConnectionRemovesEveryPlayerOnIt) {
  ASSERT_EQ(peer.Register("Eve2"), 104);
  ASSERT_EQ(peer.Register("", true), 105);
  EXPECT_EQ(PeerCount(), 4);
  peer.Close();
  ASSERT_TRUE(Eventually([] { return QueryPlayerCount() == 2.0; }));
  EXPECT_EQ(S(QueryPlayerIdAt(0)), "101");
  EXPECT_EQ(S(QueryPlayerIdAt(1)), "102");
  EXPECT_EQ(S(QueryPlayerIdAt(2)), "0");
}

TEST_F(RawPeerTest, LeavingSpeaksOnlyForTheConnectionsOwnPlayer) {
  ASSERT_TRUE(peer.SendFrame(PacketBytes(NetLeave, 0, peerId)));
  EXPECT_TRUE(Eventually([] { return QueryPlayerCount() == 2.0; }));
  // Gone from the host, the id speaks for nobody now.
  ASSERT_TRUE(peer.SendFrame(PacketBytes(NetQueryCount, 0, peerId)));
  EXPECT_FALSE(peer.ReadPacket(200).has_value());
}

TEST_F(RawPeerTest, APlayerThatDoesNotReadKeepsItsOldestMessagesAndTheRestAreDropped) {
  const int32_t sent = kNetMaxQueuedMessages + 50;
  for (int32_t i = 0; i < sent; ++i) {
    ASSERT_TRUE(
        peer.SendFrame(PacketBytes(NetTextMessage, 101, peerId, TextBytes(std::to_string(i)))));
  }
  // Relayed in order through the host's own connection: once Bob has this, Ann's are all through.
  ASSERT_TRUE(peer.SendFrame(PacketBytes(NetTextMessage, 102, peerId, TextBytes("end"))));
  ASSERT_TRUE(Eventually([] { return S(TakePlayerMessage(T("102"))) == "end"; }, 30000));
  for (int32_t i = 0; i < kNetMaxQueuedMessages; ++i)
    ASSERT_EQ(S(TakePlayerMessage(T("101"))), std::to_string(i));
  EXPECT_EQ(S(TakePlayerMessage(T("101"))), "");
  // Read, the queue takes messages again.
  ASSERT_TRUE(peer.SendFrame(PacketBytes(NetTextMessage, 101, peerId, TextBytes("again"))));
  EngineString m;
  ASSERT_TRUE(Eventually([&] { return (m = TakePlayerMessage(T("101"))).Length() > 0; }));
  EXPECT_EQ(S(m), "again");
}

TEST_F(RawPeerTest, AConnectionThatRegistersTooManyPlayersIsDroppedWithThem) {
  for (int32_t i = 1; i < kNetMaxPlayersPerConnection; ++i)
    ASSERT_EQ(peer.Register("Eve" + std::to_string(i)), peerId + i);
  EXPECT_EQ(PeerCount(), 2 + kNetMaxPlayersPerConnection);
  EXPECT_EQ(peer.Register("one too many"), -1);
  EXPECT_TRUE(peer.SeesEnd());
  EXPECT_TRUE(Eventually([] { return QueryPlayerCount() == 2.0; }));
  // Others still get in.
  RawPeer next;
  ASSERT_TRUE(next.Connect(port));
  EXPECT_GT(next.Register("Fay"), peerId + kNetMaxPlayersPerConnection);
}

TEST_F(RawPeerTest, ConnectionsBeyondTheHostsMostAreClosedWhenTaken) {
  // The host holds its own connection and the peer's.
  std::vector<RawPeer> more(size_t(kNetMaxConnections - 2));
  for (auto& p : more) ASSERT_TRUE(p.Connect(port));
  RawPeer extra;
  ASSERT_TRUE(extra.Connect(port));
  // Taken in the order they came: every one before the extra is served.
  for (auto& p : more) ASSERT_GE(p.Register("More"), 101);
  EXPECT_TRUE(extra.SeesEnd());
  // A connection that ends makes room for one more.
  more.back().Close();
  RawPeer late;
  ASSERT_TRUE(Eventually([&] {
    late = RawPeer();
    return late.Connect(port) && late.Register("Late") >= 101;
  }));
  EXPECT_EQ(PeerCount(), 3 + kNetMaxConnections - 2);
}

TEST_F(RawPeerTest, ManyConnectionsAtOnceKeepHosting) {
  std::vector<RawPeer> many(40);
  for (auto& p : many) ASSERT_TRUE(p.Connect(port));
  for (auto& p : many) p.Close();
  EXPECT_EQ(PeerCount(), 3);
  EXPECT_EQ(S(CreateLocalPlayer(T("Cid"))), "104");
}

TEST_F(RawPeerTest, AtTheDescriptorLimitWaitingPeersDoNotSpinTheHostAndGetInLater) {
  std::vector<RawPeer> late(3);
  for (auto& p : late) ASSERT_TRUE(p.Open());
  // Checked once the limit is back: a failure's report needs descriptors too.
  bool connected = true;
  int32_t countBefore, countAfter;
  double busy;
  {
    DescriptorsExhausted full;
    ASSERT_TRUE(full.ok);
    // The kernel completes these connections; the host has no descriptor to take them with.
    for (auto& p : late) connected &= p.Connect(port);
    countBefore = PeerCount();
    // A worker that waits on the listener, which stays readable, spins a whole core; a calm one
    // wakes about once per cycle wait.
    busy = CpuSecondsWhileAsleep(std::chrono::milliseconds(500)) / 0.5;
    countAfter = PeerCount();
  }
  ASSERT_TRUE(connected);
  EXPECT_LT(busy, 0.2) << "share of a core the host used while the peers waited";
  EXPECT_EQ(countBefore, 3);
  EXPECT_EQ(countAfter, 3);
  // Descriptors are free again: the waiting peers are taken and served in the order they came.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(late[size_t(i)].Register("Late"), 104 + i);
  EXPECT_EQ(PeerCount(), 6);
}

}  // namespace

}  // namespace net_raw_peer_test
