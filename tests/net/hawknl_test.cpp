// The socket layer: framing, whole-packet reads and writes, errors, blocking mode, counting.
#include "net/hawknl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/net/net_test_util.h"

namespace hawknl_test {

namespace {

// A layer initialised for one test, shut down again at its end.
struct Layer {
  Layer() {
    EXPECT_TRUE(nlInit());
    EXPECT_TRUE(nlSelectNet(NL_IP));
  }
  ~Layer() { nlShutdown(); }
};

NLaddress Loopback(uint16_t port) {
  NLaddress a;
  EXPECT_TRUE(nlGetAddrFromName("127.0.0.1", &a));
  nlSetAddrPort(&a, port);
  return a;
}

uint16_t PortOf(const NLaddress& a) {
  char text[NL_MAX_STRING_LENGTH];
  const std::string s = nlAddrToString(&a, text);
  return static_cast<uint16_t>(std::stoi(s.substr(s.find(':') + 1)));
}

// A listener of the layer on every address, and the connections it takes from raw peers of the
// test whose receive buffers are small.
struct Server {
  Server() {
    listener = nlOpen(0, NL_RELIABLE_PACKETS);
    EXPECT_TRUE(nlListen(listener));
    NLaddress bound;
    EXPECT_TRUE(nlGetLocalAddr(listener, &bound));
    port = PortOf(bound);
  }
  // Connects `peer` and returns the layer's end of it.
  NLsocket Take(RawPeer& peer) {
    EXPECT_TRUE(peer.Open());
    const int small = 4096;
    ::setsockopt(peer.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    EXPECT_TRUE(peer.Connect(port));
    NLsocket accepted = NL_INVALID;
    EXPECT_TRUE(Eventually([&] { return (accepted = nlAcceptConnection(listener)) >= 0; }));
    return accepted;
  }
  NLsocket listener = NL_INVALID;
  uint16_t port = 0;
};

// A layer socket connected to a raw listener of the test, and the raw end.
struct Pair {
  explicit Pair(NLenum type = NL_RELIABLE_PACKETS) {
    socket = nlOpen(0, type);
    const NLaddress a = Loopback(listener.port);
    EXPECT_TRUE(nlConnect(socket, &a));
    raw = listener.Accept();
  }
  // Reads until a packet comes (the raw end's bytes may still be on their way).
  NLint ReadSoon(void* buffer, NLint n) {
    NLint r = 0;
    Eventually([&] { return (r = nlRead(socket, buffer, n)) != 0; }, 3000);
    return r;
  }
  RawListener listener;
  NLsocket socket = NL_INVALID;
  RawPeer raw;
};

TEST(HawkNLTest, OneReadIsOneWholeFrameHoweverTheBytesArrive) {
  Layer layer;
  Pair p;
  Bytes stream = RawPeer::Frame(TextBytes("first"));
  const Bytes second = RawPeer::Frame(TextBytes("second frame"));
  const Bytes empty = RawPeer::Frame({});
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), empty.begin(), empty.end());
  // Byte by byte: nothing is handed out before a frame is whole.
  char buffer[64] = {};
  for (size_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(p.raw.SendRaw(Bytes{stream[i]}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(nlRead(p.socket, buffer, sizeof buffer), 0) << i;
  }
  ASSERT_TRUE(p.raw.SendRaw(Bytes(stream.begin() + 8, stream.end())));
  ASSERT_EQ(p.ReadSoon(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "first");
  // The second frame waits in the kernel, so a poll still reports the socket.
  const NLint group = nlGroupCreate();
  ASSERT_TRUE(nlGroupAddSocket(group, p.socket));
  NLsocket ready[4];
  EXPECT_EQ(nlPollGroup(group, NL_READ_STATUS, ready, 4, 1000), 1);
  EXPECT_EQ(ready[0], p.socket);
  ASSERT_EQ(p.ReadSoon(buffer, sizeof buffer), 12);
  EXPECT_EQ(std::string(buffer, 12), "second frame");
  EXPECT_EQ(nlRead(p.socket, buffer, sizeof buffer), 0);  // the empty frame
  p.raw.Close();
  EXPECT_EQ(p.ReadSoon(buffer, sizeof buffer), NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_MESSAGE_END);
}

// A poll for ended connections reports one whose peer closed with frames still unread, and not one
// that only has frames to read; its frames are read all the same.
TEST(HawkNLTest, APollForEndedConnectionsSeesACloseBehindUnreadFrames) {
  Layer layer;
  Pair ended, open;
  const NLint group = nlGroupCreate();
  ASSERT_TRUE(nlGroupAddSocket(group, open.socket));
  ASSERT_TRUE(nlGroupAddSocket(group, ended.socket));
  ASSERT_TRUE(open.raw.SendFrame(TextBytes("still here")));
  ASSERT_TRUE(ended.raw.SendFrame(TextBytes("last words")));
  ended.raw.Close();
  NLsocket found[4];
  ASSERT_TRUE(Eventually([&] { return nlPollGroup(group, NL_ERROR_STATUS, found, 4, 0) == 1; }));
  EXPECT_EQ(found[0], ended.socket);
  EXPECT_EQ(nlPollGroup(group, NL_READ_STATUS, found, 4, 0), 2);
  char buffer[64];
  ASSERT_EQ(ended.ReadSoon(buffer, sizeof buffer), 10);
  EXPECT_EQ(std::string(buffer, 10), "last words");
  EXPECT_EQ(ended.ReadSoon(buffer, sizeof buffer), NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_MESSAGE_END);
  nlGroupDestroy(group);
}

TEST(HawkNLTest, FramesTooLargeForTheBufferAreDroppedAndBrokenFramingEndsTheStream) {
  Layer layer;
  Pair p;
  ASSERT_TRUE(p.raw.SendFrame(Bytes(2000, 'x')));
  ASSERT_TRUE(p.raw.SendFrame(TextBytes("ok")));
  char buffer[100];
  EXPECT_EQ(p.ReadSoon(buffer, sizeof buffer), NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_BUFFER_SIZE);
  ASSERT_EQ(p.ReadSoon(buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "ok");

  ASSERT_TRUE(p.raw.SendRaw(TextBytes("GET / HTTP/1.0")));
  EXPECT_EQ(p.ReadSoon(buffer, sizeof buffer), NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_PACKET_SYNC);
  EXPECT_TRUE(p.raw.SeesEnd());
  // A length beyond the largest packet is broken framing too.
  Pair q;
  ASSERT_TRUE(q.raw.SendRaw(Bytes{'N', 'L', 0x40, 0x01}));
  EXPECT_EQ(q.ReadSoon(buffer, sizeof buffer), NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_PACKET_SYNC);
}

TEST(HawkNLTest, WritesAreWholeFramesEvenFromTwoThreads) {
  Layer layer;
  Pair p;
  constexpr int kEach = 2000;
  auto writer = [&](char tag) {
    Bytes payload(300, static_cast<uint8_t>(tag));
    for (int i = 0; i < kEach; ++i) {
      payload[0] = static_cast<uint8_t>(i);
      ASSERT_EQ(nlWrite(p.socket, payload.data(), static_cast<NLint>(payload.size())), 300);
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  int seen[2] = {0, 0};
  for (int i = 0; i < 2 * kEach; ++i) {
    auto frame = p.raw.ReadFrame();
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->size(), 300u);
    const int who = (*frame)[1] == 'a' ? 0 : 1;
    ASSERT_EQ(std::count(frame->begin() + 1, frame->end(), (*frame)[1]), 299);
    EXPECT_EQ((*frame)[0], static_cast<uint8_t>(seen[who]++));
  }
  a.join();
  b.join();
  char big[NL_MAX_PACKET_LENGTH + 1] = {};
  EXPECT_EQ(nlWrite(p.socket, big, sizeof big), NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_PACKET_SIZE);
  EXPECT_EQ(nlWrite(p.socket, big, NL_MAX_PACKET_LENGTH), NL_MAX_PACKET_LENGTH);
  auto frame = p.raw.ReadFrame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->size(), static_cast<size_t>(NL_MAX_PACKET_LENGTH));
}

// A server's write to one of its connections never waits for the peer: what the peer has not taken
// is kept and given to it by the server's polls; a peer that takes nothing ends its connection once
// more than the layer keeps would wait.
TEST(HawkNLTest, AWriteToAnAcceptedConnectionNeverWaitsForItsPeer) {
  Layer layer;
  Server server;
  RawPeer slow;
  const NLsocket toSlow = server.Take(slow);
  Bytes payload(1000, 's');
  constexpr int kFrames = 40;  // more than the kernel holds for it at first
  for (int i = 0; i < kFrames; ++i) {
    payload[0] = static_cast<uint8_t>(i);
    ASSERT_EQ(nlWrite(toSlow, payload.data(), 1000), 1000) << i;
  }
  std::atomic<int> read{0};
  std::thread reader([&] {
    for (int i = 0; i < kFrames; ++i) {
      auto frame = slow.ReadFrame(10000);
      if (!frame || frame->size() != 1000 || (*frame)[0] != static_cast<uint8_t>(i)) return;
      ++read;
    }
  });
  const NLint group = nlGroupCreate();
  ASSERT_TRUE(nlGroupAddSocket(group, toSlow));
  NLsocket ready[1];
  EXPECT_TRUE(Eventually(
      [&] {
        nlPollGroup(group, NL_READ_STATUS, ready, 1, 10);
        return read == kFrames;
      },
      20000));
  reader.join();
  EXPECT_EQ(read, kFrames);

  RawPeer mute;
  const NLsocket toMute = server.Take(mute);
  Bytes big(NL_MAX_PACKET_LENGTH, 'm');
  int written = 0;
  NLint r;
  while ((r = nlWrite(toMute, big.data(), NL_MAX_PACKET_LENGTH)) == NL_MAX_PACKET_LENGTH &&
         written < 100000)
    ++written;
  EXPECT_EQ(r, NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_SOCK_DISCONNECT);
  // What reached the peer is whole frames, then the end of the stream (the last may be cut there).
  int frames = 0;
  while (auto frame = mute.ReadFrame(10000)) {
    ASSERT_EQ(frame->size(), static_cast<size_t>(NL_MAX_PACKET_LENGTH));
    ++frames;
  }
  EXPECT_LE(frames, written);
  EXPECT_EQ(nlWrite(toMute, big.data(), 10), NL_INVALID);
}

TEST(HawkNLTest, StreamsReadWhatCameAndTheEndAsMessageEnd) {
  Layer layer;
  Pair p(NL_RELIABLE);
  char buffer[16];
  EXPECT_EQ(nlRead(p.socket, buffer, sizeof buffer), 0);
  ASSERT_TRUE(p.raw.SendRaw(TextBytes("NLxx raw bytes")));
  ASSERT_EQ(p.ReadSoon(buffer, sizeof buffer), 14);
  EXPECT_EQ(std::string(buffer, 14), "NLxx raw bytes");
  EXPECT_EQ(nlWrite(p.socket, "back", 4), 4);
  uint8_t back[4];
  ASSERT_TRUE(p.raw.ReadExactly(back, 4, 3000));
  EXPECT_EQ(std::memcmp(back, "back", 4), 0);
  p.raw.Close();
  EXPECT_EQ(p.ReadSoon(buffer, sizeof buffer), NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_MESSAGE_END);
}

TEST(HawkNLTest, ErrorsOfListenersConnectsAndIds) {
  Layer layer;
  const NLsocket s = nlOpen(0, NL_RELIABLE_PACKETS);
  ASSERT_NE(s, NL_INVALID);
  EXPECT_EQ(nlAcceptConnection(s), NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_NOT_LISTEN);
  const NLsocket l = nlOpen(0, NL_RELIABLE_PACKETS);
  ASSERT_TRUE(nlListen(l));
  EXPECT_EQ(nlAcceptConnection(l), NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_NO_PENDING);

  NLaddress bad;
  EXPECT_FALSE(nlGetAddrFromName("bad..name", &bad));
  EXPECT_FALSE(bad.valid);
  EXPECT_FALSE(nlConnect(s, &bad));
  EXPECT_EQ(nlGetError(), NL_BAD_ADDR);
  // 0.0.0.0 would reach this machine.
  NLaddress any;
  ASSERT_TRUE(nlGetAddrFromName("0.0.0.0", &any));
  nlSetAddrPort(&any, 80);
  EXPECT_FALSE(nlConnect(s, &any));
  EXPECT_EQ(nlGetError(), NL_BAD_ADDR);
  const NLaddress refused = Loopback(FreePort());
  EXPECT_FALSE(nlConnect(s, &refused));
  EXPECT_EQ(nlGetError(), NL_CON_REFUSED);

  EXPECT_FALSE(nlClose(NL_INVALID));
  EXPECT_TRUE(nlClose(s));
  EXPECT_FALSE(nlClose(s));
  char b[4];
  EXPECT_EQ(nlRead(s, b, 4), NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_INVALID_SOCKET);
  // Ids are the layer's own, not descriptors, and a closed one is not handed out again.
  const NLsocket again = nlOpen(0, NL_RELIABLE);
  EXPECT_NE(again, s);
  // The last error belongs to each thread.
  std::thread([] { EXPECT_EQ(nlGetError(), NL_NO_ERROR); }).join();
  EXPECT_EQ(nlGetError(), NL_INVALID_SOCKET);
}

TEST(HawkNLTest, AcceptTellsNoneWaitingFromOneItCannotTakeNow) {
  Layer layer;
  const NLsocket listener = nlOpen(0, NL_RELIABLE_PACKETS);
  ASSERT_TRUE(nlListen(listener));
  NLaddress bound;
  ASSERT_TRUE(nlGetLocalAddr(listener, &bound));
  const uint16_t port = PortOf(bound);
  EXPECT_EQ(nlAcceptConnection(listener), NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_NO_PENDING);
  EXPECT_EQ(nlGetSystemError(), EAGAIN);
  RawPeer peer;
  ASSERT_TRUE(peer.Open());
  // Checked once the limit is back: a failure's report needs descriptors too.
  bool connected;
  NLsocket refused;
  NLenum error;
  NLint systemError;
  {
    DescriptorsExhausted full;
    ASSERT_TRUE(full.ok);
    connected = peer.Connect(port);
    refused = nlAcceptConnection(listener);
    error = nlGetError();
    systemError = nlGetSystemError();
  }
  ASSERT_TRUE(connected);
  EXPECT_EQ(refused, NL_INVALID);
  EXPECT_EQ(error, NL_NO_PENDING);
  EXPECT_EQ(systemError, EMFILE);
  // The shortage passed: the connection waited and is taken now.
  const NLsocket accepted = nlAcceptConnection(listener);
  ASSERT_NE(accepted, NL_INVALID);
  ASSERT_TRUE(peer.SendFrame(TextBytes("in")));
  char b[4];
  NLint n = 0;
  ASSERT_TRUE(Eventually([&] { return (n = nlRead(accepted, b, 4)) != 0; }, 3000));
  EXPECT_EQ(n, 2);
}

TEST(HawkNLTest, BlockingIsEachSocketsOwnAndTheFirstInitResetsIt) {
  Layer layer;
  const NLsocket listener = nlOpen(0, NL_RELIABLE_PACKETS);
  ASSERT_TRUE(nlListen(listener));
  NLaddress bound;
  ASSERT_TRUE(nlGetLocalAddr(listener, &bound));
  const NLaddress to = Loopback(PortOf(bound));
  ASSERT_TRUE(nlEnable(NL_BLOCKING_IO));
  const NLsocket after = nlOpen(0, NL_RELIABLE_PACKETS);
  ASSERT_TRUE(nlConnect(after, &to));
  // The listener was opened before: what it accepts does not block.
  NLsocket accepted = NL_INVALID;
  ASSERT_TRUE(Eventually([&] { return (accepted = nlAcceptConnection(listener)) != NL_INVALID; }));
  char b[8];
  EXPECT_EQ(nlRead(accepted, b, 8), 0);
  // The socket opened after the option waits until its packet comes.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    nlWrite(accepted, "late", 4);
  });
  EXPECT_EQ(nlRead(after, b, 8), 4);
  late.join();
  // A blocked read ends when another thread closes the socket.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    nlClose(after);
  });
  EXPECT_EQ(nlRead(after, b, 8), NL_INVALID);
  closer.join();

  // Counted: an inner shutdown keeps the sockets; the last one closes them and resets the options.
  ASSERT_TRUE(nlInit());
  nlShutdown();
  EXPECT_EQ(nlAcceptConnection(listener), NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_NO_PENDING);
  nlShutdown();
  EXPECT_EQ(nlAcceptConnection(listener), NL_INVALID);
  EXPECT_EQ(nlGetError(), NL_NO_NETWORK);
  nlShutdown();  // at 0: nothing
  ASSERT_TRUE(nlInit());
  ASSERT_TRUE(nlSelectNet(NL_IP));
  const NLsocket fresh = nlOpen(0, NL_RELIABLE_PACKETS);
  ASSERT_TRUE(nlListen(fresh));
  EXPECT_EQ(nlAcceptConnection(fresh), NL_INVALID);  // returns at once: blocking is off again
  EXPECT_EQ(nlGetError(), NL_NO_PENDING);
}

TEST(HawkNLTest, AddressesAndTheirTexts) {
  Layer layer;
  NLaddress a;
  ASSERT_TRUE(nlGetAddrFromName("127.0.0.1", &a));
  nlSetAddrPort(&a, 26000);
  char text[NL_MAX_STRING_LENGTH];
  EXPECT_STREQ(nlAddrToString(&a, text), "127.0.0.1:26000");
  const NLsocket s = nlOpen(0, NL_RELIABLE);
  NLint count = 0;
  NLaddress* all = nlGetAllLocalAddr(&count);
  ASSERT_GE(count, 1);
  bool loopback = false;
  for (NLint i = 0; i < count; ++i)
    loopback |= std::string(nlAddrToString(&all[i], text)).rfind("127.0.0.1:", 0) == 0;
  EXPECT_TRUE(loopback);
  NLaddress local;
  ASSERT_TRUE(nlGetLocalAddr(s, &local));
  EXPECT_TRUE(local.valid);
  EXPECT_NE(std::string(nlAddrToString(&local, text)).rfind("0.0.0.0:", 0), 0u);
}

// A connection made to this machine's own address, as a host makes its connection to itself: the
// accepted end's remote address is the connecting socket's local one, and another connection's is
// not.
TEST(HawkNLTest, TheOtherEndOfAConnection) {
  Layer layer;
  const NLsocket listener = nlOpen(0, NL_RELIABLE_PACKETS);
  ASSERT_TRUE(nlListen(listener));
  NLaddress listening;
  ASSERT_TRUE(nlGetLocalAddr(listener, &listening));
  NLsocket clients[2];
  NLsocket accepted[2];
  NLaddress remote[2];
  for (int i = 0; i < 2; ++i) {
    clients[i] = nlOpen(0, NL_RELIABLE_PACKETS);
    ASSERT_TRUE(nlConnect(clients[i], &listening));
    ASSERT_TRUE(Eventually([&] { return (accepted[i] = nlAcceptConnection(listener)) >= 0; }));
    ASSERT_TRUE(nlGetRemoteAddr(accepted[i], &remote[i]));
  }
  NLaddress self;
  ASSERT_TRUE(nlGetLocalAddr(clients[0], &self));
  EXPECT_TRUE(nlAddrCompare(&remote[0], &self));
  EXPECT_FALSE(nlAddrCompare(&remote[1], &self));
  EXPECT_TRUE(nlGetRemoteAddr(clients[0], &remote[1]));
  EXPECT_TRUE(nlAddrCompare(&remote[1], &listening));
  // Connected to the loopback address, a socket's own address is that of its end of the
  // connection, not the machine's first one.
  const NLsocket viaLoopback = nlOpen(0, NL_RELIABLE_PACKETS);
  NLaddress loopback = Loopback(0);
  nlSetAddrPort(&loopback, PortOf(listening));
  ASSERT_TRUE(nlConnect(viaLoopback, &loopback));
  NLsocket taken = NL_INVALID;
  ASSERT_TRUE(Eventually([&] { return (taken = nlAcceptConnection(listener)) >= 0; }));
  NLaddress takenFrom, viaLoopbackEnd;
  ASSERT_TRUE(nlGetRemoteAddr(taken, &takenFrom));
  ASSERT_TRUE(nlGetLocalAddr(viaLoopback, &viaLoopbackEnd));
  EXPECT_TRUE(nlAddrCompare(&takenFrom, &viaLoopbackEnd));
  // A socket that is connected to nothing has no other end.
  EXPECT_FALSE(nlGetRemoteAddr(listener, &remote[1]));
  NLaddress invalid{};
  EXPECT_FALSE(nlAddrCompare(&invalid, &invalid));
}

TEST(HawkNLTest, MutexAndThreads) {
  NLmutex m = nullptr;
  ASSERT_TRUE(nlMutexInit(&m));
  static int counter;
  counter = 0;
  struct Arg {
    NLmutex* m;
    std::atomic<int> done{0};
  } arg{&m};
  auto body = [](void* p) -> void* {
    auto* a = static_cast<Arg*>(p);
    for (int i = 0; i < 10000; ++i) {
      nlMutexLock(a->m);
      ++counter;
      nlMutexUnlock(a->m);
    }
    a->done++;
    return nullptr;
  };
  ASSERT_NE(nlThreadCreate(body, &arg, NL_FALSE), nullptr);
  ASSERT_NE(nlThreadCreate(body, &arg, NL_FALSE), nullptr);
  ASSERT_TRUE(Eventually([&] { return arg.done == 2; }));
  nlMutexLock(&m);
  EXPECT_EQ(counter, 20000);
  nlMutexUnlock(&m);
  EXPECT_TRUE(nlMutexDestroy(&m));
  EXPECT_EQ(m, nullptr);
}

}  // namespace

}  // namespace hawknl_test
