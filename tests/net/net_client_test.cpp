// The engine as a client of a scripted host (a raw socket of the test): the packets it sends, the
// answers it accepts, and its leave packets at shutdown.
#include <gtest/gtest.h>

#include <future>

#include "engine/engine_lifecycle.h"
#include "net/net_commands.h"
#include "net/net_state.h"
#include "tests/net/net_test_util.h"
#include "tests/test_support/captured_output.h"

namespace net_client_test {

namespace {

EngineString T(const char* s) { return EngineString::FromText(s); }
std::string S(const EngineString& e) { return e.Text(); }

Bytes Created(int32_t id) { return PacketBytes(NetPlayerCreated, id, 0); }

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetworkState = CreateNetState();
    auto join = std::async(std::launch::async, [this] {
      return JoinHost(T("127.0.0.1"), T(std::to_string(listener.port).c_str()));
    });
    host = listener.Accept();
    ASSERT_NE(host.fd, -1);
    // The join registers the machine's hidden request player, then asks.
    auto create = host.ReadPacket();
    ASSERT_TRUE(create.has_value());
    EXPECT_EQ(create->Type(), NetCreatePlayer);
    EXPECT_EQ(create->Length(), kNetCreatePlayerSize);
    EXPECT_EQ(create->Payload()[8], 1);  // hidden
    EXPECT_EQ(create->Get32(17), -1);
    EXPECT_EQ(create->Get32(21), -1);
    ASSERT_TRUE(host.SendFrame(Created(101)));
    auto ask = host.ReadPacket();
    ASSERT_TRUE(ask.has_value());
    EXPECT_EQ(ask->Type(), NetJoin);
    EXPECT_EQ(ask->Target(), 0);
    EXPECT_EQ(ask->Sender(), 101);
    ASSERT_TRUE(host.SendFrame(PacketBytes(NetJoin, 101, 0, IntPayload(1))));
    ASSERT_EQ(join.get(), 1.0);
  }
  void TearDown() override {
    if (NetworkState) ReleaseNetState(NetworkState);
    NetworkState = nullptr;
  }
  // Answers the next registration with `id`; returns its name.
  std::string AnswerRegistration(int32_t id, std::vector<Bytes> before = {}) {
    auto create = host.ReadPacket();
    if (!create || create->Type() != NetCreatePlayer) return "?";
    for (const Bytes& b : before) host.SendFrame(b);
    host.SendFrame(Created(id));
    return reinterpret_cast<const char*>(create->Payload() + 10);
  }

  RawListener listener;
  RawPeer host;
};

TEST_F(ClientTest, ForgedIdsAndForeignAnswersAreIgnored) {
  auto ann = std::async(std::launch::async, [] { return S(CreateLocalPlayer(T("Ann"))); });
  // Only ids from 101 up, from the host itself (sender 0), give a waiting player its id.
  EXPECT_EQ(AnswerRegistration(102, {Created(-1), Created(-2), Created(50),
                                     PacketBytes(NetPlayerCreated, 444, 7)}),
            "Ann");
  EXPECT_EQ(ann.get(), "102");

  // An answer of another kind (late, for an earlier request) is not taken for this one.
  auto count = std::async(std::launch::async, [] { return QueryPlayerCount(); });
  auto ask = host.ReadPacket();
  ASSERT_TRUE(ask.has_value());
  EXPECT_EQ(ask->Type(), NetQueryCount);
  EXPECT_EQ(ask->Sender(), 101);
  host.SendFrame(PacketBytes(NetQueryName, 101, 0, TextBytes("late")));
  host.SendFrame(PacketBytes(NetQueryCount, 101, 5, IntPayload(77)));  // not from the host
  host.SendFrame(PacketBytes(NetQueryCount, 101, 0, IntPayload(2)));
  EXPECT_EQ(count.get(), 2.0);
}

TEST_F(ClientTest, AnIdThatComesTooLateIsReleasedNotPassedOn) {
  // The host stays silent past the wait: the command gives up.
  auto cid = std::async(std::launch::async, [] { return S(CreateLocalPlayer(T("Cid"))); });
  auto first = host.ReadPacket();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(cid.get(), "-1");
  auto dan = std::async(std::launch::async, [] { return S(CreateLocalPlayer(T("Dan"))); });
  auto second = host.ReadPacket();
  ASSERT_TRUE(second.has_value());
  EXPECT_STREQ(reinterpret_cast<const char*>(second->Payload() + 10), "Dan");
  host.SendFrame(Created(102));  // Cid's, late
  host.SendFrame(Created(103));  // Dan's
  EXPECT_EQ(dan.get(), "103");
  auto leave = host.ReadPacket();
  ASSERT_TRUE(leave.has_value());
  EXPECT_EQ(leave->Type(), NetLeave);
  EXPECT_EQ(leave->Sender(), 102);
}

// A registration the host refuses fails at once, and the next answer goes to the next player.
TEST_F(ClientTest, ARefusedRegistrationFailsAloneAndInItsTurn) {
  auto cid = std::async(std::launch::async, [] { return S(CreateLocalPlayer(T("Cid"))); });
  auto first = host.ReadPacket();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(host.SendFrame(Created(kNetRegistrationRefused)));
  EXPECT_EQ(cid.get(), "-1");
  auto dan = std::async(std::launch::async, [] { return S(CreateLocalPlayer(T("Dan"))); });
  EXPECT_EQ(AnswerRegistration(102), "Dan");
  EXPECT_EQ(dan.get(), "102");
  // No id was released: nothing but Dan's registration went to the host.
  EXPECT_FALSE(host.ReadPacket(200).has_value());
}

TEST_F(ClientTest, MessagesQueueForTheirPlayerAndShutdownSaysGoodbye) {
  auto ann = std::async(std::launch::async, [] { return S(CreateLocalPlayer(T("Ann"))); });
  AnswerRegistration(102);
  ASSERT_EQ(ann.get(), "102");
  host.SendFrame(PacketBytes(NetTextMessage, 102, 150, TextBytes("one")));
  host.SendFrame(PacketBytes(NetTextMessage, 102, 151, TextBytes("two")));
  EngineString m;
  ASSERT_TRUE(Eventually([&] { return (m = TakePlayerMessage(T("102"))).Length() > 0; }));
  EXPECT_EQ(S(m), "one");
  EXPECT_EQ(S(LastSenderText()), "150");
  ASSERT_TRUE(Eventually([&] { return (m = TakePlayerMessage(T("102"))).Length() > 0; }));
  EXPECT_EQ(S(m), "two");
  EXPECT_EQ(S(LastSenderText()), "151");

  // A player whose registration failed has no id and gets no leave packet.
  auto lost = std::async(std::launch::async, [] { return S(CreateLocalPlayer(T("Lost"))); });
  ASSERT_TRUE(host.ReadPacket().has_value());
  EXPECT_EQ(lost.get(), "-1");

  ReleaseNetState(NetworkState);
  NetworkState = nullptr;
  std::vector<int32_t> leaving;
  while (auto p = host.ReadPacket(1000)) {
    EXPECT_EQ(p->Type(), NetLeave);
    EXPECT_EQ(p->Length(), 0);
    leaving.push_back(p->Sender());
  }
  EXPECT_EQ(leaving, (std::vector<int32_t>{101, 102}));
}

TEST_F(ClientTest, AnswersNobodyAskedForAreKeptOnlyAFew) {
  std::vector<Bytes> unasked;
  for (int i = 0; i < 10 * kNetMaxReplies; ++i)
    unasked.push_back(PacketBytes(NetQueryCount, 101, 0, IntPayload(i)));
  // Answers and new ids are taken in the order they came: once Ann has her id, every answer
  // before it was handled.
  auto ann = std::async(std::launch::async, [] { return S(CreateLocalPlayer(T("Ann"))); });
  AnswerRegistration(102, unasked);
  ASSERT_EQ(ann.get(), "102");
  nlMutexLock(&NetworkState->mutex);
  const int32_t kept = NetworkState->replies.count;
  nlMutexUnlock(&NetworkState->mutex);
  EXPECT_EQ(kept, kNetMaxReplies);
  // A request still takes the answer given to it.
  auto count = std::async(std::launch::async, [] { return QueryPlayerCount(); });
  auto ask = host.ReadPacket();
  ASSERT_TRUE(ask.has_value());
  EXPECT_EQ(ask->Type(), NetQueryCount);
  host.SendFrame(PacketBytes(NetQueryCount, 101, 0, IntPayload(2)));
  EXPECT_EQ(count.get(), 2.0);
}

TEST_F(ClientTest, NameQueryWithoutAnswerGivesNoData) {
  auto name = std::async(std::launch::async, [] { return S(QueryPlayerName(T("999"))); });
  auto ask = host.ReadPacket();
  ASSERT_TRUE(ask.has_value());
  EXPECT_EQ(ask->Type(), NetQueryName);
  EXPECT_EQ(ask->IntPayload(), 999);
  EXPECT_EQ(name.get(), "NO_DATA");
}

TEST_F(ClientTest, EngineShutdownReleasesTheNetwork) {
  EXPECT_EQ(test_support::StdoutOf([] { EngineShutdown(); }).rfind("shutdown\n", 0), 0u);
  EXPECT_EQ(NetworkState, nullptr);
  auto leave = host.ReadPacket();
  ASSERT_TRUE(leave.has_value());
  EXPECT_EQ(leave->Type(), NetLeave);
  EXPECT_EQ(leave->Sender(), 101);
  EXPECT_TRUE(host.SeesEnd());
}

TEST(NetShutdownTest, WithoutAGameSendsNothingAndReturnsAtOnce) {
  NetState* s = CreateNetState();
  EXPECT_EQ(s->stopRequest, 1);
  EXPECT_EQ(s->threadRunning, 0);
  EXPECT_EQ(s->nextPlayerId, 101);
  EXPECT_EQ(s->ownRequestId, -1);
  EXPECT_EQ(s->listenSocket.load(), NL_INVALID);
  EXPECT_EQ(s->clientSocket.load(), NL_INVALID);
  ReleaseNetState(s);
  ReleaseNetState(nullptr);
}

}  // namespace

}  // namespace net_client_test
