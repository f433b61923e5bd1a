// A host facing a raw peer that speaks the layer's framing but sends whatever it likes: malformed,
// oversized, truncated and impersonating packets are refused, nothing crashes, and nobody but the
// peer's own players is ever removed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/net_commands.h"
#include "net/net_state.h"
#include "tests/net/net_test_util.h"

namespace net_raw_peer_test {

namespace {

EngineString T(const char* s) { return EngineString::FromText(s); }
std::string S(const EngineString& e) { return e.Text(); }
std::string Named(const char* prefix, int i) {
  std::string name(prefix);
  name += std::to_string(i);
  return name;
}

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

TEST_F(RawPeerTest, ARegistrationPastAConnectionsBoundIsRefusedAlone) {
  for (int32_t i = 1; i < kNetMaxPlayersPerConnection; ++i)
    ASSERT_EQ(peer.Register(Named("Eve", i)), peerId + i);
  const int32_t last = peerId + kNetMaxPlayersPerConnection - 1;
  EXPECT_EQ(PeerCount(), 2 + kNetMaxPlayersPerConnection);
  // Answered, so that the peer's engine knows which of its players got nothing.
  ASSERT_TRUE(peer.SendFrame(CreatePlayerBytes("one too many")));
  auto refused = peer.ReadPacket();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Type(), NetPlayerCreated);
  EXPECT_EQ(refused->Target(), kNetRegistrationRefused);
  EXPECT_EQ(refused->Sender(), 0);
  // The connection and its players stay in the game.
  EXPECT_EQ(PeerCount(), 2 + kNetMaxPlayersPerConnection);
  ASSERT_EQ(SendPlayerMessage(T("101"), T(std::to_string(last).c_str()), T("still here")), 1.0);
  auto m = peer.ReadPacket();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Target(), last);
  EXPECT_STREQ(m->Text(), "still here");
  // A player that leaves makes room for one more.
  ASSERT_TRUE(peer.SendFrame(PacketBytes(NetLeave, 0, last)));
  EXPECT_EQ(peer.Register("Eve again"), last + 1);
}

// A peer that stops reading fills what the kernel holds for it, and then what the host keeps: it is
// dropped then, and the host never waits on it meanwhile.
TEST_F(RawPeerTest, PeersThatStopReadingAreDroppedWithoutHoldingTheGame) {
  std::vector<RawPeer> mutes(4);
  std::vector<Bytes> floods;
  for (auto& m : mutes) {
    ASSERT_TRUE(m.Open());
    const int small = 4096;
    ::setsockopt(m.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(m.Connect(port));
    const int32_t id = m.Register("Mute");
    ASSERT_GE(id, 101);
    floods.push_back(RawPeer::Frame(PacketBytes(NetTextMessage, id, id, Bytes(1000, 'm'))));
  }
  // Each sends messages to its own player, as fast as the host takes them, and never reads.
  std::atomic<bool> stop{false};
  std::thread flooder([&] {
    while (!stop) {
      for (size_t i = 0; i < mutes.size(); ++i) {
        while (::send(mutes[i].fd, floods[i].data(), floods[i].size(),
                      MSG_NOSIGNAL | MSG_DONTWAIT) > 0) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int answered = 0;
  for (int i = 0; i < 10; ++i) answered += QueryPlayerCount() > 0 ? 1 : 0;
  const bool dropped = Eventually([] { return QueryPlayerCount() == 3.0; }, 30000);
  stop = true;
  flooder.join();
  EXPECT_EQ(answered, 10) << "count requests of the game answered while the peers flooded";
  EXPECT_TRUE(dropped);
  // The others play on.
  ASSERT_TRUE(peer.SendFrame(PacketBytes(NetTextMessage, 101, peerId, TextBytes("hi Ann"))));
  EngineString m;
  ASSERT_TRUE(Eventually([&] { return (m = TakePlayerMessage(T("101"))).Length() > 0; }));
  EXPECT_EQ(S(m), "hi Ann");
  ASSERT_EQ(SendPlayerMessage(T("101"), T(std::to_string(peerId).c_str()), T("hi Eve")), 1.0);
  auto relayed = peer.ReadPacket();
  ASSERT_TRUE(relayed.has_value());
  EXPECT_STREQ(relayed->Text(), "hi Eve");
}

// When every place is taken, a new connection takes the place of the oldest one without a player;
// connections with players keep theirs, and one more is closed.
TEST_F(RawPeerTest, ConnectionsWithoutPlayersMakeRoomAndTheRestAreClosedWhenTaken) {
  NetworkState->idleConnectionMs = 600'000;  // only the room they make is looked at here
  // The host holds its own connection and the peer's.
  std::vector<RawPeer> idle(size_t(kNetMaxConnections - 2));
  for (auto& p : idle) ASSERT_TRUE(p.Connect(port));
  RawPeer newcomer;
  ASSERT_TRUE(newcomer.Connect(port));
  EXPECT_GE(newcomer.Register("New"), 101);
  EXPECT_TRUE(idle.front().SeesEnd());
  idle.erase(idle.begin());
  for (auto& p : idle) ASSERT_GE(p.Register("Now playing"), 101);
  EXPECT_EQ(PeerCount(), 3 + kNetMaxConnections - 2);
  RawPeer extra;
  ASSERT_TRUE(extra.Connect(port));
  EXPECT_TRUE(extra.SeesEnd());
  // A connection that ends makes room for one more.
  idle.back().Close();
  RawPeer late;
  ASSERT_TRUE(Eventually([&] {
    late = RawPeer();
    return late.Connect(port) && late.Register("Late") >= 101;
  }));
  EXPECT_EQ(PeerCount(), 3 + kNetMaxConnections - 2);
}

// A connection whose players have all left holds a place no longer than a new one needs it; while
// there is room it stays, whatever its age (a joined machine may hold no player between games).
TEST_F(RawPeerTest, ConnectionsWhosePlayersLeftMakeRoomButStayWhileThereIsSome) {
  NetworkState->idleConnectionMs = 300;
  std::vector<RawPeer> left(size_t(kNetMaxConnections - 2));
  for (auto& p : left) {
    ASSERT_TRUE(p.Connect(port));
    const int32_t id = p.Register("Leaving");
    ASSERT_GE(id, 101);
    ASSERT_TRUE(p.SendFrame(PacketBytes(NetLeave, 0, id)));
  }
  EXPECT_TRUE(Eventually([&] { return PeerCount() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(left.back().SeesEnd(100));
  RawPeer newcomer;
  ASSERT_TRUE(newcomer.Connect(port));
  EXPECT_GE(newcomer.Register("New"), 101);
  EXPECT_TRUE(left.front().SeesEnd());
  EXPECT_GE(left.back().Register("Back"), 101);
  EXPECT_EQ(PeerCount(), 5);
}

// A full host takes the ends of connections before it counts a new one against its bound, also
// of those that leave packets unread when they close.
TEST_F(RawPeerTest, AFullHostTakesAPeerThatReconnectsAtOnce) {
  std::vector<RawPeer> full(size_t(kNetMaxConnections - 2));
  std::vector<int32_t> ids;
  for (auto& p : full) {
    ASSERT_TRUE(p.Connect(port));
    ids.push_back(p.Register("Full"));
    ASSERT_GE(ids.back(), 101);
  }
  for (const int unread : {0, 1000}) {
    int refused = 0;
    for (int i = 0; i < 30; ++i) {
      const size_t k = size_t(i) % full.size();
      RawPeer& p = full[k];
      // Sent at once, just before the close: the host cannot have read them yet.
      const Bytes one =
          RawPeer::Frame(PacketBytes(NetTextMessage, ids[k], ids[k], TextBytes("me")));
      Bytes burst;
      for (int j = 0; j < unread; ++j) burst.insert(burst.end(), one.begin(), one.end());
      ASSERT_TRUE(p.SendRaw(burst));
      p.Close();
      ASSERT_TRUE(p.Connect(port));
      ids[k] = p.Register("Again");
      refused += ids[k] >= 101 ? 0 : 1;
    }
    EXPECT_EQ(refused, 0) << unread << " packets unread at each close";
  }
  EXPECT_EQ(PeerCount(), 3 + kNetMaxConnections - 2);
}

// A machine that floods the host with connections evicts its own: a peer of another machine that
// takes a round trip to register is not evicted meanwhile.
TEST_F(RawPeerTest, AConnectionFloodEvictsNoOtherMachinesPeerBeforeItRegisters) {
  NetworkState->idleConnectionMs = 600'000;
  std::atomic<bool> stop{false};
  std::atomic<int> made{0};
  std::thread flood([&] {
    std::vector<RawPeer> ring(200);
    for (size_t i = 0; !stop; i = (i + 1) % ring.size()) {
      ring[i] = RawPeer();
      made += ring[i].Connect(port) ? 1 : 0;
    }
  });
  int registered = 0;
  for (int i = 0; i < 3; ++i) {
    RawPeer other;
    ASSERT_TRUE(other.Open());
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2: another machine
    ASSERT_EQ(::bind(other.fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    ASSERT_TRUE(other.Connect(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    registered += other.Register("Other") >= 101 ? 1 : 0;
  }
  const int flooded = made;
  stop = true;
  flood.join();
  EXPECT_GT(flooded, 3 * kNetMaxConnections);
  EXPECT_EQ(registered, 3);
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

// However many connections send nothing, they go after a while and cannot keep a machine out.
TEST(IdleConnectionTest, AConnectionThatRegistersNoPlayerInTimeIsClosed) {
  EngineNetwork net;
  const uint16_t port = FreePort();
  ASSERT_EQ(StartHosting(T(std::to_string(port).c_str())), 1.0);
  RawPeer playing, silent, halfFrame;
  ASSERT_TRUE(playing.Connect(port));
  const int32_t id = playing.Register("Playing");
  ASSERT_EQ(id, 101);
  NetworkState->idleConnectionMs = 300;
  ASSERT_TRUE(silent.Connect(port));
  ASSERT_TRUE(halfFrame.Connect(port));
  ASSERT_TRUE(halfFrame.SendRaw(Bytes{'N', 'L', 0, 200, 'Z'}));
  EXPECT_TRUE(silent.SeesEnd(30000));
  EXPECT_TRUE(halfFrame.SeesEnd(30000));
  // A connection with a player stays, and so does the host's own, whose game has asked nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_TRUE(playing.SendFrame(PacketBytes(NetQueryCount, 0, id)));
  auto answer = playing.ReadPacket();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->IntPayload(), 1);
  EXPECT_EQ(QueryPlayerCount(), 1.0);
}

// Peers with a hidden player each broadcast to a game of 20 players: the host relays more copies a
// cycle to its own players than it could read back from its own connection. They are handed to the
// game's players directly, and the game's requests stay answered during and after the flood.
TEST(HostUnderLoadTest, TheGamesOwnConnectionOutlastsABroadcastFlood) {
  EngineNetwork net;
  const uint16_t port = FreePort();
  ASSERT_EQ(StartHosting(T(std::to_string(port).c_str())), 1.0);
  constexpr int kGame = 20, kPeers = 62, kEach = 100;
  for (int i = 0; i < kGame; ++i)
    ASSERT_EQ(S(CreateLocalPlayer(T(Named("G", i).c_str()))), std::to_string(101 + i));
  std::vector<RawPeer> peers(kPeers);
  std::vector<Bytes> frames;
  for (auto& p : peers) {
    ASSERT_TRUE(p.Connect(port));
    const int32_t id = p.Register("", true);
    ASSERT_GE(id, 101);
    frames.push_back(RawPeer::Frame(PacketBytes(NetTextMessage, -1, id, Bytes(1000, 'b'))));
  }
  // The peers send what the host takes; the game reads its players' messages meanwhile.
  std::vector<int> left(kPeers, kEach);
  const bool through = Eventually(
      [&] {
        bool more = false;
        for (size_t i = 0; i < peers.size(); ++i) {
          while (left[i] > 0 && ::send(peers[i].fd, frames[i].data(), frames[i].size(),
                                       MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
            --left[i];
          more |= left[i] > 0;
        }
        for (int g = 0; g < kGame; ++g) {
          while (TakePlayerMessage(T(std::to_string(101 + g).c_str())).Length() > 0) {
          }
        }
        return !more;
      },
      60000);
  EXPECT_TRUE(through);
  EXPECT_EQ(QueryPlayerCount(), kGame);
  peers.clear();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(QueryPlayerCount(), kGame) << i;
  const std::string added = S(CreateLocalPlayer(T("Added")));
  EXPECT_GE(std::stoi(added), 101 + kGame + kPeers);
  ASSERT_EQ(SendPlayerMessage(T("101"), T(added.c_str()), T("welcome")), 1.0);
  // What the peers sent before they closed may still come first.
  EXPECT_TRUE(
      Eventually([&] { return S(TakePlayerMessage(T(added.c_str()))) == "welcome"; }, 30000));
}

// The game sends broadcasts, each copied to hundreds of peers' players, faster than the host can
// relay them: its requests are answered all the same, not after the messages it sent before them.
TEST(HostUnderLoadTest, TheGamesRequestsAreAnsweredWhileItsOwnBurstIsRelayed) {
  EngineNetwork net;
  const uint16_t port = FreePort();
  ASSERT_EQ(StartHosting(T(std::to_string(port).c_str())), 1.0);
  ASSERT_EQ(S(CreateLocalPlayer(T("Ann"))), "101");
  constexpr int kPeers = 8, kEach = 64;
  std::vector<RawPeer> peers(kPeers);
  for (auto& p : peers) {
    ASSERT_TRUE(p.Connect(port));
    for (int i = 0; i < kEach; ++i) ASSERT_GE(p.Register(Named("P", i)), 101);
  }
  // The peers take everything they are sent.
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (auto& p : peers) {
    threads.emplace_back([&stop, fd = p.fd] {
      std::vector<uint8_t> buffer(65536);
      while (!stop) {
        pollfd w{fd, POLLIN, 0};
        if (::poll(&w, 1, 50) > 0 && ::recv(fd, buffer.data(), buffer.size(), 0) <= 0) return;
      }
    });
  }
  // The game's messages, from a thread of the test, go on while the game asks: more than the host
  // holds unrelayed have been sent when it starts asking.
  std::atomic<int> sent{0};
  threads.emplace_back([&] {
    const EngineString text = T(std::string(1000, 'g').c_str());
    while (!stop) sent += SendPlayerMessage(T("101"), T("0"), text) == 1.0 ? 1 : 0;
  });
  ASSERT_TRUE(Eventually([&] { return sent > kNetGameMessagesWaiting + 200; }, 60000));
  int answered = 0;
  for (int i = 0; i < 5; ++i) answered += QueryPlayerCount() > 0 ? 1 : 0;
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, 5) << "count requests of the game answered behind its messages";
}

}  // namespace

}  // namespace net_raw_peer_test
