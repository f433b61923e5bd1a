// The network layer when memory runs out: this program's operator new refuses chosen allocations
// of every thread but the main one (the worker is the only other), or of the main thread alone.
// Each refusal on the worker must drop the packet, the message or the peer at hand while the host
// goes on serving: a throwing allocation there would end the program past the end sequence. The
// main thread's shutdown asks for no memory, and the socket layer's calls answer NL_OUT_OF_MEMORY.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

#include "net/net_commands.h"
#include "net/net_state.h"
#include "tests/net/net_test_util.h"

namespace {

const std::thread::id mainThread = std::this_thread::get_id();
std::atomic<bool> refusing{false};
std::atomic<bool> refusingMain{false};    // the main thread's allocations instead of the others'
std::atomic<size_t> refusedSize{0};       // 0: every size
std::atomic<bool> refusingLarger{false};  // that size and every larger one
std::atomic<int> allowedFirst{0};   // allocations of that size let through before the refusals
std::atomic<int> refusedEvery{1};   // then one in so many is refused, the first of them included
std::atomic<int> refusedAtMost{0};  // refusals in all (0: no limit)
std::atomic<int> considered{0};
std::atomic<int> refusals{0};

bool Refuse(size_t n) {
  if (!refusing.load() || (std::this_thread::get_id() == mainThread) != refusingMain.load())
    return false;
  const size_t size = refusedSize.load();
  if (size != 0 && (refusingLarger.load() ? n < size : n != size)) return false;
  if (allowedFirst.fetch_sub(1) > 0) return false;
  if (considered.fetch_add(1) % refusedEvery.load() != 0) return false;
  const int most = refusedAtMost.load();
  if (refusals.fetch_add(1) >= most && most != 0) {
    refusals.fetch_sub(1);
    return false;
  }
  return true;
}

void* Allocate(size_t n) { return std::malloc(n != 0 ? n : 1); }

}  // namespace

void* operator new(size_t n) {
  void* p = Refuse(n) ? nullptr : Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t n) {
  void* p = Refuse(n) ? nullptr : Allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return Refuse(n) ? nullptr : Allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return Refuse(n) ? nullptr : Allocate(n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace net_worker_memory_test {

namespace {

EngineString T(const char* s) { return EngineString::FromText(s); }
std::string S(const EngineString& e) { return e.Text(); }

enum class Who { kWorker, kMainThread };  // the worker: every thread but the main one
enum class Sizes { kExactly, kAndLarger };

// The worker's (or the main thread's) allocations of `size` bytes (0: all) are refused for a scope,
// after `allowed`: every one of them, or one in `every`; `atMost` of them in all (0: no limit).
class Refusing {
 public:
  Refusing(size_t size, int allowed, Who who = Who::kWorker, Sizes sizes = Sizes::kExactly,
           int every = 1, int atMost = 0) {
    refusals = 0;
    considered = 0;
    refusedAtMost = atMost;
    refusedEvery = every;
    refusedSize = size;
    refusingLarger = sizes == Sizes::kAndLarger;
    allowedFirst = allowed;
    refusingMain = who == Who::kMainThread;
    refusing = true;
  }
  ~Refusing() { refusing = false; }
  Refusing(const Refusing&) = delete;
  Refusing& operator=(const Refusing&) = delete;
};

class WorkerMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    ASSERT_EQ(StartHosting(T(std::to_string(port).c_str())), 1.0);
    ASSERT_EQ(S(CreateLocalPlayer(T("Ann"))), "101");
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_EQ(peer.Register("Eve"), 102);
  }
  int32_t CountFrom(RawPeer& p, int32_t id) {
    if (!p.SendFrame(PacketBytes(NetQueryCount, 0, id))) return -1;
    auto answer = p.ReadPacket();
    return answer && answer->Type() == NetQueryCount ? answer->IntPayload() : -1;
  }

  EngineNetwork net;
  uint16_t port = 0;
  RawPeer peer;
};

// Connections the host has no memory for are not taken, and not lost: they wait, as they do at the
// descriptor limit, and are served once memory can be had again.
TEST_F(WorkerMemoryTest, NewConnectionsWithoutMemoryWaitForIt) {
  std::vector<RawPeer> waiting(3);
  {
    Refusing all(0, 0);
    for (auto& p : waiting) ASSERT_TRUE(p.Connect(port));
    ASSERT_TRUE(Eventually([] { return refusals > 0; }));
    for (auto& p : waiting) EXPECT_FALSE(p.SeesEnd(200));
  }
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(waiting[size_t(i)].Register("Fay"), 103 + i);
  EXPECT_EQ(CountFrom(peer, 102), 5);
}

TEST_F(WorkerMemoryTest, APacketWithoutMemoryIsDropped) {
  {
    Refusing packets(sizeof(NetPacketNode), 0);
    ASSERT_TRUE(peer.SendFrame(PacketBytes(NetQueryCount, 0, 102)));
    ASSERT_TRUE(Eventually([] { return refusals > 0; }));
  }
  EXPECT_EQ(CountFrom(peer, 102), 2);
  EXPECT_FALSE(peer.ReadPacket(100).has_value());  // the first query had no answer
}

TEST_F(WorkerMemoryTest, AMessageWithoutMemoryIsDroppedForItsPlayer) {
  {
    // The host takes the packet from Eve's connection and delivers it to its own player Ann at
    // once; the copy for Ann's queue is refused.
    Refusing copies(sizeof(NetPacketNode), 1);
    ASSERT_TRUE(peer.SendFrame(PacketBytes(NetTextMessage, 101, 102, TextBytes("lost"))));
    ASSERT_TRUE(Eventually([] { return refusals > 0; }));
  }
  ASSERT_TRUE(peer.SendFrame(PacketBytes(NetTextMessage, 101, 102, TextBytes("kept"))));
  EngineString m;
  ASSERT_TRUE(Eventually([&] { return (m = TakePlayerMessage(T("101"))).Length() > 0; }));
  EXPECT_EQ(S(m), "kept");
}

// A registration there is no memory for is answered as refused; the connection it came from, and
// the players already on it, stay.
TEST_F(WorkerMemoryTest, APlayerWithoutMemoryIsRefusedAlone) {
  {
    Refusing players(sizeof(NetPlayer), 0);
    ASSERT_TRUE(peer.SendFrame(CreatePlayerBytes("Eve2")));
    auto refused = peer.ReadPacket();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->Type(), NetPlayerCreated);
    EXPECT_EQ(refused->Target(), kNetRegistrationRefused);
    EXPECT_EQ(S(CreateLocalPlayer(T("Bob"))), "-1");
  }
  EXPECT_EQ(CountFrom(peer, 102), 2);
  EXPECT_EQ(peer.Register("Eve2"), 103);
  EXPECT_EQ(S(CreateLocalPlayer(T("Bob"))), "104");
  EXPECT_EQ(QueryPlayerCount(), 4.0);
}

// With every third allocation of the worker refused, a request of the game fails now and then and
// the host's own connection stays: afterwards every request is answered again, and every id the
// game was given names the player it asked for.
TEST_F(WorkerMemoryTest, RefusedAllocationsFailOnlyTheirOwnRequests) {
  std::vector<std::pair<std::string, std::string>> given;  // id, name
  {
    Refusing everyThird(0, 0, Who::kWorker, Sizes::kExactly, 3);
    for (int i = 0; i < 12; ++i) {
      std::string name = "P";
      name += std::to_string(i);
      const std::string id = S(CreateLocalPlayer(T(name.c_str())));
      if (id != "-1") given.emplace_back(id, name);
      QueryPlayerCount();
    }
    EXPECT_GT(refusals, 0);
  }
  const double players = 2.0 + static_cast<double>(given.size());
  EXPECT_EQ(QueryPlayerCount(), players);
  for (size_t i = 0; i < given.size(); ++i) {
    EXPECT_EQ(S(QueryPlayerIdAt(static_cast<double>(2 + i))), given[i].first);
    EXPECT_EQ(S(QueryPlayerName(T(given[i].first.c_str()))), given[i].second);
  }
  EXPECT_NE(S(CreateLocalPlayer(T("Last"))), "-1");
  EXPECT_EQ(CountFrom(peer, 102), players + 1);
}

TEST_F(WorkerMemoryTest, AFrameWithoutRoomIsDroppedAndTheNextOneRead) {
  RawPeer fresh;
  ASSERT_TRUE(fresh.Connect(port));
  {
    // A connection's frame buffer is taken with its first frame.
    Refusing buffers(NL_MAX_PACKET_LENGTH, 0);
    ASSERT_TRUE(fresh.SendFrame(CreatePlayerBytes("Fay")));
    ASSERT_TRUE(Eventually([] { return refusals > 0; }));
  }
  EXPECT_EQ(fresh.Register("Fay"), 103);
  EXPECT_FALSE(fresh.ReadPacket(100).has_value());
}

bool WorkerEnded() {
  nlMutexLock(&NetworkState->mutex);
  const bool ended = NetworkState->threadRunning == 0;
  nlMutexUnlock(&NetworkState->mutex);
  return ended;
}

// Whichever allocation of a new host's worker is refused (once), the game is not cut off: either
// the machine is idle, both sockets closed (no group to serve from), or the game's players and
// requests are served, a request or two failing at most. Peers are never served while the game is
// not.
TEST(WorkerStartMemoryTest, TheGameOutlastsAnyOneRefusalOfANewHostsWorker) {
  int idle = 0;
  for (int refused = 0; refused < 12; ++refused) {
    EngineNetwork net;
    const std::string port = std::to_string(FreePort());
    Refusing once(0, refused, Who::kWorker, Sizes::kExactly, 1, 1);
    ASSERT_EQ(StartHosting(T(port.c_str())), 1.0) << refused;
    std::string id = "-1";
    for (int i = 0; i < 3 && id == "-1"; ++i) id = S(CreateLocalPlayer(T("Ann")));
    if (id == "-1" && WorkerEnded()) {
      ++idle;
      EXPECT_EQ(NetworkState->listenSocket.load(), NL_INVALID) << refused;
      continue;
    }
    EXPECT_NE(id, "-1") << refused;
    double count = 0.0;
    for (int i = 0; i < 3 && count == 0.0; ++i) count = QueryPlayerCount();
    EXPECT_EQ(count, 1.0) << refused;
  }
  // The worker's two groups come first: without either it can serve nothing.
  EXPECT_LE(idle, 2);
}

TEST(WorkerStartMemoryTest, AWorkerWithoutMemoryForItsGroupsLeavesTheMachineIdle) {
  EngineNetwork net;
  const std::string port = std::to_string(FreePort());
  {
    Refusing all(0, 0);
    ASSERT_EQ(StartHosting(T(port.c_str())), 1.0);
    ASSERT_TRUE(Eventually(WorkerEnded));
  }
  EXPECT_EQ(NetworkState->listenSocket.load(), NL_INVALID);
  EXPECT_EQ(NetworkState->clientSocket.load(), NL_INVALID);
  EXPECT_EQ(S(CreateLocalPlayer(T("Ann"))), "-1");
  ASSERT_EQ(StartHosting(T(port.c_str())), 1.0);
  EXPECT_EQ(S(CreateLocalPlayer(T("Ann"))), "101");
}

// A shutdown that asked for memory and could not have it would end the program, whose end would
// run it again: it asks for none, and every local player with an id still says goodbye.
TEST(MainThreadMemoryTest, ShutdownAsksForNoMemory) {
  RawListener listener;
  NetworkState = CreateNetState();
  auto join = std::async(std::launch::async, [&] {
    return JoinHost(T("127.0.0.1"), T(std::to_string(listener.port).c_str()));
  });
  RawPeer host = listener.Accept();
  ASSERT_NE(host.fd, -1);
  // The hidden request player, then the join's question; then one player of the game.
  auto answer = [&](uint8_t type, const Bytes& reply) {
    auto asked = host.ReadPacket();
    return asked && asked->Type() == type && host.SendFrame(reply);
  };
  ASSERT_TRUE(answer(NetCreatePlayer, PacketBytes(NetPlayerCreated, 101, 0)));
  ASSERT_TRUE(answer(NetJoin, PacketBytes(NetJoin, 101, 0, IntPayload(1))));
  ASSERT_EQ(join.get(), 1.0);
  auto ann = std::async(std::launch::async, [] { return S(CreateLocalPlayer(T("Ann"))); });
  ASSERT_TRUE(answer(NetCreatePlayer, PacketBytes(NetPlayerCreated, 102, 0)));
  ASSERT_EQ(ann.get(), "102");
  {
    Refusing all(0, 0, Who::kMainThread);
    ReleaseNetState(NetworkState);
    NetworkState = nullptr;
  }
  EXPECT_EQ(refusals, 0);
  std::vector<int32_t> leaving;
  while (auto p = host.ReadPacket(1000)) {
    if (p->Type() == NetLeave) leaving.push_back(p->Sender());
  }
  EXPECT_EQ(leaving, (std::vector<int32_t>{101, 102}));
}

// The socket layer's own answer: the call fails with NL_OUT_OF_MEMORY and the next one works. On a
// thread of its own, whose list is still to be made.
TEST(MainThreadMemoryTest, NoRoomForTheLocalAddressesIsTheLayersOutOfMemory) {
  ASSERT_TRUE(nlInit());
  ASSERT_TRUE(nlSelectNet(NL_IP));
  const NLsocket s = nlOpen(0, NL_RELIABLE_PACKETS);
  ASSERT_NE(s, NL_INVALID);
  NLint refusedCount = -1, count = 0;
  const NLaddress* refused = nullptr;
  const NLaddress* listed = nullptr;
  NLenum error = NL_NO_ERROR;
  std::thread([&] {
    {
      Refusing all(0, 0);
      refused = nlGetAllLocalAddr(&refusedCount);
      error = nlGetError();
    }
    listed = nlGetAllLocalAddr(&count);
  }).join();
  nlClose(s);
  nlShutdown();
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(refusedCount, 0);
  EXPECT_EQ(error, NL_OUT_OF_MEMORY);
  EXPECT_NE(listed, nullptr);
  EXPECT_GE(count, 1);
}

// The command's buffer asks for nothing: with no large block to be had, the list is the same.
TEST(MainThreadMemoryListTest, TheLocalAddressesNeedNoLargeBlock) {
  EngineNetwork net;
  const std::string list = S(ListLocalAddresses());
  if (list.empty()) GTEST_SKIP() << "port 26000 is taken on this machine";
  std::string refused;
  {
    Refusing large(1024, 0, Who::kMainThread, Sizes::kAndLarger);
    refused = S(ListLocalAddresses());
  }
  EXPECT_EQ(refused, list);
}

}  // namespace

}  // namespace net_worker_memory_test
