// The network worker when memory runs out: this program's operator new refuses chosen allocations
// of every thread but the main one (the worker is the only other), and each refusal must drop the
// packet, the message or the peer at hand while the host goes on serving. A throwing allocation on
// the worker would end the program past the end sequence.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "net/net_commands.h"
#include "net/net_state.h"
#include "tests/net/net_test_util.h"

namespace {

const std::thread::id mainThread = std::this_thread::get_id();
std::atomic<bool> refusing{false};
std::atomic<size_t> refusedSize{0};  // 0: every size
std::atomic<int> allowedFirst{0};    // allocations of that size let through before the refusals
std::atomic<int> refusals{0};

bool Refuse(size_t n) {
  if (!refusing.load() || std::this_thread::get_id() == mainThread) return false;
  const size_t size = refusedSize.load();
  if (size != 0 && n != size) return false;
  if (allowedFirst.fetch_sub(1) > 0) return false;
  refusals.fetch_add(1);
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

// The worker's allocations of `size` bytes (0: all) are refused for a scope, after `allowed`.
class Refusing {
 public:
  Refusing(size_t size, int allowed) {
    refusals = 0;
    refusedSize = size;
    allowedFirst = allowed;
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

TEST_F(WorkerMemoryTest, ANewConnectionWithoutMemoryIsClosed) {
  RawPeer refused;
  {
    Refusing all(0, 0);
    ASSERT_TRUE(refused.Connect(port));
    EXPECT_TRUE(refused.SeesEnd());
  }
  EXPECT_EQ(CountFrom(peer, 102), 2);
  RawPeer later;
  ASSERT_TRUE(later.Connect(port));
  EXPECT_EQ(later.Register("Fay"), 103);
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

TEST_F(WorkerMemoryTest, APlayerWithoutMemoryDropsTheConnectionThatAskedForIt) {
  {
    Refusing players(sizeof(NetPlayer), 0);
    EXPECT_EQ(peer.Register("Eve2"), -1);
    EXPECT_TRUE(peer.SeesEnd());
  }
  EXPECT_TRUE(Eventually([] { return QueryPlayerCount() == 1.0; }));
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

TEST(WorkerStartMemoryTest, AWorkerWithoutMemoryForItsGroupsLeavesTheMachineIdle) {
  EngineNetwork net;
  const std::string port = std::to_string(FreePort());
  {
    Refusing all(0, 0);
    ASSERT_EQ(StartHosting(T(port.c_str())), 1.0);
    ASSERT_TRUE(Eventually([] {
      nlMutexLock(&NetworkState->mutex);
      const bool ended = NetworkState->threadRunning == 0;
      nlMutexUnlock(&NetworkState->mutex);
      return ended;
    }));
  }
  EXPECT_EQ(NetworkState->listenSocket.load(), NL_INVALID);
  EXPECT_EQ(NetworkState->clientSocket.load(), NL_INVALID);
  EXPECT_EQ(S(CreateLocalPlayer(T("Ann"))), "-1");
  ASSERT_EQ(StartHosting(T(port.c_str())), 1.0);
  EXPECT_EQ(S(CreateLocalPlayer(T("Ann"))), "101");
}

}  // namespace

}  // namespace net_worker_memory_test
