// Helpers of the network tests: plain POSIX sockets on loopback that speak the layer's framing
// ("NL", 16-bit big-endian length, payload), packets built byte by byte, and an engine network state
// for the test's lifetime.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/net_packet.h"
#include "net/net_state.h"

using Bytes = std::vector<uint8_t>;

// A port that was free a moment ago (bound and released again).
inline uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
  socklen_t len = sizeof sin;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  ::close(fd);
  return ntohs(sin.sin_port);
}

// Bytes of a packet as the engine writes it: header, payload, three zero bytes.
inline Bytes PacketBytes(uint8_t type, int32_t target, int32_t sender, const Bytes& payload = {},
                         std::optional<int32_t> lengthField = std::nullopt) {
  NetPacket p;
  p.SetType(type);
  p.SetTarget(target);
  p.SetSender(sender);
  if (!payload.empty())
    std::memcpy(p.Payload(), payload.data(), std::min<size_t>(payload.size(), 1024));
  p.SetLength(lengthField.value_or(static_cast<int32_t>(payload.size())));
  const size_t n = std::min<size_t>(payload.size(), 1024) + 20;
  return Bytes(p.bytes, p.bytes + n);
}

inline Bytes IntPayload(int32_t v) {
  NetPacket p;
  p.SetIntPayload(v);
  return Bytes(p.Payload(), p.Payload() + 4);
}

inline Bytes TextBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes CreatePlayerBytes(const std::string& name, bool hidden = false) {
  NetPacket p;
  p.SetType(NetCreatePlayer);
  WriteCreatePlayerPayload(p, hidden, name.c_str());
  return Bytes(p.bytes, p.bytes + kNetCreatePlayerSize + 20);
}

// One TCP connection of the test itself.
class RawPeer {
 public:
  RawPeer() = default;
  explicit RawPeer(int connected) : fd(connected) {}
  RawPeer(RawPeer&& o) noexcept : fd(o.fd) { o.fd = -1; }
  RawPeer& operator=(RawPeer&& o) noexcept {
    if (this != &o) {
      Close();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~RawPeer() { Close(); }

  // The socket alone: it can be connected later, when no descriptor could be opened any more.
  bool Open() {
    Close();
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd >= 0;
  }
  bool Connect(uint16_t port) {
    if (fd < 0 && !Open()) return false;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
  }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool SendRaw(const Bytes& b) {
    size_t sent = 0;
    while (sent < b.size()) {
      const ssize_t n = ::send(fd, b.data() + sent, b.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  static Bytes Frame(const Bytes& payload) {
    // Sized once: growing a 4-byte vector draws a false out-of-bounds warning from GCC 12 at -O3.
    Bytes f(4 + payload.size());
    f[0] = 'N';
    f[1] = 'L';
    f[2] = static_cast<uint8_t>(payload.size() >> 8);
    f[3] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + 4);
    return f;
  }
  bool SendFrame(const Bytes& payload) { return SendRaw(Frame(payload)); }

  // Exactly n bytes within the time; false on the peer's end or the timeout.
  bool ReadExactly(uint8_t* p, size_t n, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t have = 0;
    while (have < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      pollfd w{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&w, 1, static_cast<int>(left)) <= 0) return false;
      const ssize_t r = ::recv(fd, p + have, n - have, 0);
      if (r <= 0) return false;
      have += static_cast<size_t>(r);
    }
    return true;
  }
  std::optional<Bytes> ReadFrame(int timeoutMs = 3000) {
    uint8_t h[4];
    if (!ReadExactly(h, 4, timeoutMs) || h[0] != 'N' || h[1] != 'L') return std::nullopt;
    Bytes b(static_cast<size_t>(h[2] << 8 | h[3]));
    if (!b.empty() && !ReadExactly(b.data(), b.size(), timeoutMs)) return std::nullopt;
    return b;
  }
  // The next frame read as a packet.
  std::optional<NetPacket> ReadPacket(int timeoutMs = 3000) {
    auto f = ReadFrame(timeoutMs);
    if (!f || f->size() > static_cast<size_t>(kNetPacketSize)) return std::nullopt;
    NetPacket p;
    std::memset(p.bytes, 0, sizeof p.bytes);
    std::memcpy(p.bytes, f->data(), f->size());
    return p;
  }
  // True when the peer closed the connection within the time.
  bool SeesEnd(int timeoutMs = 3000) {
    pollfd w{fd, POLLIN, 0};
    if (::poll(&w, 1, timeoutMs) <= 0) return false;
    uint8_t b;
    return ::recv(fd, &b, 1, 0) == 0;
  }

  // Registers a player with the host and returns the id it was given (-1 without an answer).
  int32_t Register(const std::string& name, bool hidden = false) {
    if (!SendFrame(CreatePlayerBytes(name, hidden))) return -1;
    auto p = ReadPacket();
    return p && p->Type() == NetPlayerCreated ? p->Target() : -1;
  }

  int fd = -1;
};

// A listening socket of the test on 127.0.0.1.
class RawListener {
 public:
  RawListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    ::listen(fd, 16);
    socklen_t len = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    port = ntohs(sin.sin_port);
  }
  ~RawListener() { ::close(fd); }
  RawPeer Accept(int timeoutMs = 5000) {
    pollfd w{fd, POLLIN, 0};
    if (::poll(&w, 1, timeoutMs) <= 0) return RawPeer();
    RawPeer p(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    const int one = 1;
    ::setsockopt(p.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return p;
  }
  int fd = -1;
  uint16_t port = 0;
};

// The process at its descriptor limit for a scope: the soft limit drops to the lowest free
// descriptor, so no thread can open one until the scope ends and the old limit is back.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0) return;
    ::close(lowestFree);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(lowestFree);
    ok = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~DescriptorsExhausted() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;
  bool ok = false;

 private:
  rlimit saved_{};
};

// CPU seconds the whole process spends while the calling thread sleeps for `wall`: with the main
// thread asleep, what the worker uses.
inline double CpuSecondsWhileAsleep(std::chrono::milliseconds wall) {
  auto cpu = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double before = cpu();
  std::this_thread::sleep_for(wall);
  return cpu() - before;
}

// The engine's network state for one test, released (and the layer shut) at its end.
struct EngineNetwork {
  EngineNetwork() { NetworkState = CreateNetState(); }
  ~EngineNetwork() {
    ReleaseNetState(NetworkState);
    NetworkState = nullptr;
  }
};

// Waits (bounded) until `done` holds; for effects the worker produces on its own time.
template <typename Pred>
bool Eventually(Pred done, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
