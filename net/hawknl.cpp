// The socket layer on POSIX sockets. One table of sockets and groups under one lock; each socket
// has its own read and write locks, so a slow peer holds up only its own socket.
#include "net/hawknl.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// A connect or a whole packet write waits at most this long for the peer.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 2000;

thread_local NLenum lastError = NL_NO_ERROR;
thread_local int lastSystemError = 0;

NLboolean Fail(NLenum e) {
  lastError = e;
  return NL_FALSE;
}
NLint FailInt(NLenum e) {
  lastError = e;
  return NL_INVALID;
}

struct Socket {
  int fd = -1;
  NLenum type = NL_RELIABLE;
  bool blocking = false;
  bool listening = false;
  std::mutex readLock;   // and the frame being assembled
  std::mutex writeLock;  // one whole frame at a time
  uint8_t header[4] = {};
  int headerHave = 0;
  int payloadLength = 0;
  int payloadHave = 0;
  std::vector<uint8_t> payload;

  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};
using SocketRef = std::shared_ptr<Socket>;

struct Layer {
  std::mutex lock;
  int initCount = 0;
  bool netSelected = false;
  bool blockingIO = false;
  NLsocket nextSocket = 0;
  NLint nextGroup = 0;
  uint16_t lastOpenedPort = 0;
  std::map<NLsocket, SocketRef> sockets;
  std::map<NLint, std::vector<NLsocket>> groups;
};

// Built before main, so before any thread can call in (a function-local static would take a
// thread-safe guard, a library call at every use on ARMv5 and older), and never destroyed: a
// detached thread may still call in while the process exits.
Layer* const theLayer = new Layer;

Layer& TheLayer() { return *theLayer; }

SocketRef FindSocket(NLsocket id) {
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.initCount == 0) {
    lastError = NL_NO_NETWORK;
    return nullptr;
  }
  auto it = l.sockets.find(id);
  if (it == l.sockets.end()) {
    lastError = NL_INVALID_SOCKET;
    return nullptr;
  }
  return it->second;
}

// Wakes every call still using the socket; the descriptor closes with the last reference.
void ShutDown(Socket& s) { ::shutdown(s.fd, SHUT_RDWR); }

// The layer's error for a system call's failure `e`, which is kept for nlGetSystemError.
NLenum ErrorOf(int e) {
  lastSystemError = e;
  switch (e) {
    case ECONNRESET:
    case EPIPE:
    case ENOTCONN: return NL_SOCK_DISCONNECT;
    case ECONNREFUSED: return NL_CON_REFUSED;
    case ETIMEDOUT: return NL_TIMED_OUT;
    case ENOMEM:
    case ENOBUFS: return NL_OUT_OF_MEMORY;
    default: return NL_SYSTEM_ERROR;
  }
}

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// 1 ready, 0 timed out, -1 error (errno set).
int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, MsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : r;
  }
}

// Sends all bytes within the deadline; returns the number sent (all of them on success) and leaves
// errno set (ETIMEDOUT for the deadline) when it falls short.
size_t SendAll(int fd, const uint8_t* p, size_t n, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < n) {
    const ssize_t w = ::send(fd, p + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      sent += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return sent;
    const int r = WaitFor(fd, POLLOUT, deadline);
    if (r == 0) {
      errno = ETIMEDOUT;
      return sent;
    }
    if (r < 0) return sent;
  }
  return sent;
}

// One recv: >0 bytes, 0 the peer's end, -1 nothing now (non-blocking), -2 an error (errno set).
// Descriptors are always non-blocking underneath; a blocking socket waits here, where closing it
// from another thread wakes the wait.
ssize_t RecvSome(Socket& s, void* p, size_t n) {
  for (;;) {
    const ssize_t r = ::recv(s.fd, p, n, MSG_DONTWAIT);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -2;
    if (!s.blocking) return -1;
    pollfd w{s.fd, POLLIN, 0};
    if (::poll(&w, 1, -1) < 0 && errno != EINTR) return -2;
  }
}

NLint ReadStream(Socket& s, void* buffer, NLint nbytes) {
  if (nbytes == 0) return 0;
  const ssize_t r = RecvSome(s, buffer, static_cast<size_t>(nbytes));
  if (r > 0) return static_cast<NLint>(r);
  if (r == 0) return FailInt(NL_MESSAGE_END);
  if (r == -1) return 0;
  return FailInt(ErrorOf(errno));
}

// Reads at most the rest of the current frame, so the kernel keeps everything after it and poll
// keeps reporting the socket while further frames wait.
NLint ReadPacket(Socket& s, void* buffer, NLint nbytes) {
  for (;;) {
    if (s.headerHave < 4) {
      const ssize_t r = RecvSome(s, s.header + s.headerHave, 4 - static_cast<size_t>(s.headerHave));
      if (r == 0) return FailInt(NL_MESSAGE_END);
      if (r == -1) return 0;
      if (r < 0) return FailInt(ErrorOf(errno));
      s.headerHave += static_cast<int>(r);
      if (s.headerHave < 4) continue;
      const int length = (s.header[2] << 8) | s.header[3];
      if (s.header[0] != 'N' || s.header[1] != 'L' || length > NL_MAX_PACKET_LENGTH) {
        // Nothing after a broken frame can be trusted to start a frame.
        ShutDown(s);
        return FailInt(NL_PACKET_SYNC);
      }
      s.payloadLength = length;
      s.payloadHave = 0;
      if (s.payload.size() < static_cast<size_t>(length)) s.payload.resize(NL_MAX_PACKET_LENGTH);
    }
    if (s.payloadHave < s.payloadLength) {
      const ssize_t r = RecvSome(s, s.payload.data() + s.payloadHave,
                                 static_cast<size_t>(s.payloadLength - s.payloadHave));
      if (r == 0) return FailInt(NL_MESSAGE_END);
      if (r == -1) return 0;
      if (r < 0) return FailInt(ErrorOf(errno));
      s.payloadHave += static_cast<int>(r);
      if (s.payloadHave < s.payloadLength) continue;
    }
    s.headerHave = 0;
    if (s.payloadLength > nbytes) return FailInt(NL_BUFFER_SIZE);
    if (s.payloadLength > 0)
      std::memcpy(buffer, s.payload.data(), static_cast<size_t>(s.payloadLength));
    return s.payloadLength;
  }
}

NLsocket Register(int fd, NLenum type, bool blocking, bool listening) {
  auto s = std::make_shared<Socket>();
  s->fd = fd;
  s->type = type;
  s->blocking = blocking;
  s->listening = listening;
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.initCount == 0) {  // shut down meanwhile
    lastError = NL_NO_NETWORK;
    return NL_INVALID;
  }
  const NLsocket id = l.nextSocket;
  l.nextSocket = l.nextSocket == INT32_MAX ? 0 : l.nextSocket + 1;
  l.sockets[id] = std::move(s);
  return id;
}

void SetNoDelay(int fd, NLenum type) {
  // Packets are written whole; waiting to coalesce them only delays the game.
  if (type != NL_RELIABLE_PACKETS) return;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The address bytes hold a sockaddr_in, copied in and out (they have no alignment of their own).
sockaddr_in InetOf(const NLaddress* a) {
  sockaddr_in sin;
  std::memcpy(&sin, a->addr, sizeof sin);
  return sin;
}
void StoreInet(NLaddress* a, const sockaddr_in& sin) { std::memcpy(a->addr, &sin, sizeof sin); }

void SetInet(NLaddress* a, in_addr ip, uint16_t port) {
  std::memset(a, 0, sizeof *a);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr = ip;
  sin.sin_port = htons(port);
  StoreInet(a, sin);
  a->valid = NL_TRUE;
}

uint16_t BoundPort(int fd) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) return 0;
  return ntohs(sin.sin_port);
}

}  // namespace

static_assert(sizeof(sockaddr_in) <= sizeof(NLaddress::addr));

NLboolean nlInit() {
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.initCount == 0) {
    l.netSelected = false;
    l.blockingIO = false;
  }
  ++l.initCount;
  return NL_TRUE;
}

void nlShutdown() {
  Layer& l = TheLayer();
  std::map<NLsocket, SocketRef> closing;
  {
    std::lock_guard<std::mutex> g(l.lock);
    if (l.initCount == 0) return;
    if (--l.initCount > 0) return;
    closing.swap(l.sockets);
    l.groups.clear();
    l.netSelected = false;
    l.blockingIO = false;
  }
  for (auto& [id, s] : closing) ShutDown(*s);
}

NLboolean nlSelectNet(NLenum network) {
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.initCount == 0) return Fail(NL_NO_NETWORK);
  if (network != NL_IP) return Fail(NL_INVALID_ENUM);
  l.netSelected = true;
  return NL_TRUE;
}

NLboolean nlEnable(NLenum name) {
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.initCount == 0) return Fail(NL_NO_NETWORK);
  if (name == NL_BLOCKING_IO) {
    l.blockingIO = true;
    return NL_TRUE;
  }
  if (name == NL_SOCKET_STATS) return NL_TRUE;
  return Fail(NL_INVALID_ENUM);
}

NLenum nlGetError() { return lastError; }

NLint nlGetSystemError() { return lastSystemError; }

NLsocket nlOpen(NLushort port, NLenum type) {
  bool blocking;
  {
    Layer& l = TheLayer();
    std::lock_guard<std::mutex> g(l.lock);
    if (l.initCount == 0 || !l.netSelected) return FailInt(NL_NO_NETWORK);
    blocking = l.blockingIO;
  }
  if (type != NL_RELIABLE && type != NL_RELIABLE_PACKETS) return FailInt(NL_INVALID_TYPE);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return FailInt(ErrorOf(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  sin.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    const int e = errno;
    ::close(fd);
    const NLenum error = ErrorOf(e);
    return FailInt(e == EADDRINUSE || e == EACCES ? NL_INVALID_PORT : error);
  }
  SetNoDelay(fd, type);
  const uint16_t bound = BoundPort(fd);
  const NLsocket id = Register(fd, type, blocking, false);
  if (id == NL_INVALID) {
    ::close(fd);
    return NL_INVALID;
  }
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  l.lastOpenedPort = bound;
  return id;
}

NLboolean nlListen(NLsocket socket) {
  SocketRef s = FindSocket(socket);
  if (!s) return NL_FALSE;
  if (::listen(s->fd, SOMAXCONN) != 0) return Fail(ErrorOf(errno));
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  s->listening = true;
  return NL_TRUE;
}

NLsocket nlAcceptConnection(NLsocket socket) {
  SocketRef s = FindSocket(socket);
  if (!s) return NL_INVALID;
  bool listening;
  {
    Layer& l = TheLayer();
    std::lock_guard<std::mutex> g(l.lock);
    listening = s->listening;
  }
  if (!listening) return FailInt(NL_NOT_LISTEN);
  int fd;
  for (;;) {
    fd = ::accept4(s->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    if (!s->blocking || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    pollfd w{s->fd, POLLIN, 0};
    if (::poll(&w, 1, -1) < 0 && errno != EINTR) break;
  }
  if (fd < 0) {
    lastSystemError = errno;
    switch (lastSystemError) {
      // Nothing waiting, or a shortage that passes (descriptors, buffers, a connection the peer
      // dropped before we took it): the listener itself is fine.
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case ECONNABORTED:
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
      case EPROTO:
      case EPERM:
      case ENETDOWN:
      case ENETUNREACH:
      case EHOSTDOWN:
      case EHOSTUNREACH:
      case ENONET:
      case ENOPROTOOPT:
      case EOPNOTSUPP: return FailInt(NL_NO_PENDING);
      default: return FailInt(NL_SYSTEM_ERROR);
    }
  }
  SetNoDelay(fd, s->type);
  const NLsocket id = Register(fd, s->type, s->blocking, false);
  if (id == NL_INVALID) ::close(fd);
  return id;
}

NLboolean nlConnect(NLsocket socket, const NLaddress* address) {
  if (!address) return Fail(NL_NULL_POINTER);
  const sockaddr_in to = InetOf(address);
  if (!address->valid || to.sin_family != AF_INET || to.sin_addr.s_addr == htonl(INADDR_ANY))
    return Fail(NL_BAD_ADDR);
  SocketRef s = FindSocket(socket);
  if (!s) return NL_FALSE;
  if (::connect(s->fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return NL_TRUE;
  if (errno != EINPROGRESS && errno != EINTR) return Fail(ErrorOf(errno));
  const int w =
      WaitFor(s->fd, POLLOUT, Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs));
  if (w == 0) return Fail(NL_TIMED_OUT);
  if (w < 0) return Fail(ErrorOf(errno));
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Fail(ErrorOf(errno));
  if (err != 0) return Fail(ErrorOf(err));
  return NL_TRUE;
}

NLboolean nlClose(NLsocket socket) {
  Layer& l = TheLayer();
  SocketRef s;
  {
    std::lock_guard<std::mutex> g(l.lock);
    auto it = l.sockets.find(socket);
    if (it == l.sockets.end()) return Fail(NL_INVALID_SOCKET);
    s = std::move(it->second);
    l.sockets.erase(it);
    for (auto& [id, members] : l.groups) std::erase(members, socket);
  }
  ShutDown(*s);
  return NL_TRUE;
}

NLint nlRead(NLsocket socket, NLvoid* buffer, NLint nbytes) {
  if (!buffer) return FailInt(NL_NULL_POINTER);
  if (nbytes < 0) return FailInt(NL_BUFFER_SIZE);
  SocketRef s = FindSocket(socket);
  if (!s) return NL_INVALID;
  std::lock_guard<std::mutex> g(s->readLock);
  return s->type == NL_RELIABLE_PACKETS ? ReadPacket(*s, buffer, nbytes)
                                        : ReadStream(*s, buffer, nbytes);
}

NLint nlWrite(NLsocket socket, const NLvoid* buffer, NLint nbytes) {
  if (!buffer) return FailInt(NL_NULL_POINTER);
  if (nbytes < 0) return FailInt(NL_BUFFER_SIZE);
  SocketRef s = FindSocket(socket);
  if (!s) return NL_INVALID;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  std::lock_guard<std::mutex> g(s->writeLock);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
  if (s->type == NL_RELIABLE) {
    if (!s->blocking) {
      for (;;) {
        const ssize_t w =
            ::send(s->fd, bytes, static_cast<size_t>(nbytes), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w >= 0) return static_cast<NLint>(w);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return FailInt(ErrorOf(errno));
      }
    }
    const size_t sent = SendAll(s->fd, bytes, static_cast<size_t>(nbytes), deadline);
    if (sent > 0) return static_cast<NLint>(sent);
    return nbytes == 0 ? 0 : FailInt(ErrorOf(errno));
  }
  if (nbytes > NL_MAX_PACKET_LENGTH) return FailInt(NL_PACKET_SIZE);
  uint8_t frame[4 + NL_MAX_PACKET_LENGTH];
  frame[0] = 'N';
  frame[1] = 'L';
  frame[2] = static_cast<uint8_t>(nbytes >> 8);
  frame[3] = static_cast<uint8_t>(nbytes);
  std::memcpy(frame + 4, bytes, static_cast<size_t>(nbytes));
  const size_t total = 4 + static_cast<size_t>(nbytes);
  const size_t sent = SendAll(s->fd, frame, total, deadline);
  if (sent == total) return nbytes;
  const int e = errno;
  // Half a frame on the wire would be read as the start of the next one.
  if (sent > 0) ShutDown(*s);
  return FailInt(ErrorOf(e));
}

NLboolean nlGetLocalAddr(NLsocket socket, NLaddress* address) {
  if (!address) return Fail(NL_NULL_POINTER);
  SocketRef s = FindSocket(socket);
  if (!s) return NL_FALSE;
  in_addr ip{htonl(INADDR_LOOPBACK)};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
      ip = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
      break;
    }
    ::freeifaddrs(list);
  }
  SetInet(address, ip, BoundPort(s->fd));
  return NL_TRUE;
}

NLaddress* nlGetAllLocalAddr(NLint* count) {
  thread_local std::vector<NLaddress> result;
  if (!count) {
    lastError = NL_NULL_POINTER;
    return nullptr;
  }
  *count = 0;
  uint16_t port;
  {
    Layer& l = TheLayer();
    std::lock_guard<std::mutex> g(l.lock);
    if (l.initCount == 0) {
      lastError = NL_NO_NETWORK;
      return nullptr;
    }
    port = l.lastOpenedPort;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    lastError = ErrorOf(errno);
    return nullptr;
  }
  result.clear();
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    NLaddress a;
    SetInet(&a, reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, port);
    result.push_back(a);
  }
  ::freeifaddrs(list);
  *count = static_cast<NLint>(result.size());
  return result.empty() ? nullptr : result.data();
}

NLchar* nlAddrToString(const NLaddress* address, NLchar* string) {
  if (!address || !string) {
    lastError = NL_NULL_POINTER;
    return nullptr;
  }
  const sockaddr_in sin = InetOf(address);
  char ip[INET_ADDRSTRLEN] = "0.0.0.0";
  ::inet_ntop(AF_INET, &sin.sin_addr, ip, sizeof ip);
  std::snprintf(string, NL_MAX_STRING_LENGTH, "%s:%u", ip,
                static_cast<unsigned>(ntohs(sin.sin_port)));
  return string;
}

NLboolean nlGetAddrFromName(const NLchar* name, NLaddress* address) {
  if (!name || !address) return Fail(NL_NULL_POINTER);
  std::memset(address, 0, sizeof *address);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (name[0] == '\0' || ::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found)
    return Fail(NL_BAD_ADDR);
  SetInet(address, reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, 0);
  ::freeaddrinfo(found);
  return NL_TRUE;
}

NLboolean nlSetAddrPort(NLaddress* address, NLushort port) {
  if (!address) return Fail(NL_NULL_POINTER);
  sockaddr_in sin = InetOf(address);
  sin.sin_port = htons(port);
  StoreInet(address, sin);
  return NL_TRUE;
}

NLint nlGroupCreate() {
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.initCount == 0) return FailInt(NL_NO_NETWORK);
  if (l.nextGroup == INT32_MAX) return FailInt(NL_OUT_OF_GROUPS);
  const NLint id = l.nextGroup++;
  l.groups[id];
  return id;
}

NLboolean nlGroupDestroy(NLint group) {
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.groups.erase(group) == 0) return Fail(NL_INVALID_GROUP);
  return NL_TRUE;
}

NLboolean nlGroupAddSocket(NLint group, NLsocket socket) {
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  auto it = l.groups.find(group);
  if (it == l.groups.end()) return Fail(NL_INVALID_GROUP);
  if (!l.sockets.count(socket)) return Fail(NL_INVALID_SOCKET);
  if (std::find(it->second.begin(), it->second.end(), socket) == it->second.end())
    it->second.push_back(socket);
  return NL_TRUE;
}

NLboolean nlGroupDeleteSocket(NLint group, NLsocket socket) {
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  auto it = l.groups.find(group);
  if (it == l.groups.end()) return Fail(NL_INVALID_GROUP);
  if (std::erase(it->second, socket) == 0) return Fail(NL_INVALID_SOCKET);
  return NL_TRUE;
}

NLint nlPollGroup(NLint group, NLenum name, NLsocket* sockets, NLint number, NLint timeout) {
  if (!sockets) return FailInt(NL_NULL_POINTER);
  if (name != NL_READ_STATUS) return FailInt(NL_INVALID_ENUM);
  std::vector<NLsocket> ids;
  std::vector<SocketRef> refs;  // keeps each descriptor alive through the poll
  std::vector<pollfd> fds;
  {
    Layer& l = TheLayer();
    std::lock_guard<std::mutex> g(l.lock);
    auto it = l.groups.find(group);
    if (it == l.groups.end()) return FailInt(NL_INVALID_GROUP);
    for (NLsocket id : it->second) {
      auto s = l.sockets.find(id);
      if (s == l.sockets.end()) continue;
      ids.push_back(id);
      refs.push_back(s->second);
      fds.push_back(pollfd{s->second->fd, POLLIN, 0});
    }
  }
  int r;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
  for (;;) {
    r = ::poll(fds.data(), fds.size(), timeout < 0 ? -1 : MsLeft(deadline));
    if (r >= 0 || errno != EINTR) break;
  }
  if (r < 0) return FailInt(ErrorOf(errno));
  NLint ready = 0;
  for (size_t i = 0; i < fds.size() && ready < number; ++i) {
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) sockets[ready++] = ids[i];
  }
  return ready;
}

NLthreadID nlThreadCreate(NLThreadFunc func, void* data, NLboolean joinable) {
  if (!func) {
    lastError = NL_NULL_POINTER;
    return nullptr;
  }
  auto* thread = new pthread_t;
  if (::pthread_create(thread, nullptr, func, data) != 0) {
    delete thread;
    lastError = NL_SYSTEM_ERROR;
    return nullptr;
  }
  if (joinable) return thread;
  ::pthread_detach(*thread);
  delete thread;
  return reinterpret_cast<NLthreadID>(static_cast<uintptr_t>(1));
}

struct NLmutexRecord {
  pthread_mutex_t mutex;
};

NLboolean nlMutexInit(NLmutex* mutex) {
  if (!mutex) return Fail(NL_NULL_POINTER);
  auto* m = new NLmutexRecord;
  pthread_mutexattr_t attr;
  ::pthread_mutexattr_init(&attr);
  ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  const int r = ::pthread_mutex_init(&m->mutex, &attr);
  ::pthread_mutexattr_destroy(&attr);
  if (r != 0) {
    delete m;
    return Fail(NL_SYSTEM_ERROR);
  }
  *mutex = m;
  return NL_TRUE;
}

NLboolean nlMutexLock(NLmutex* mutex) {
  if (!mutex || !*mutex) return Fail(NL_NULL_POINTER);
  if (::pthread_mutex_lock(&(*mutex)->mutex) != 0) return Fail(NL_SYSTEM_ERROR);
  return NL_TRUE;
}

NLboolean nlMutexUnlock(NLmutex* mutex) {
  if (!mutex || !*mutex) return Fail(NL_NULL_POINTER);
  if (::pthread_mutex_unlock(&(*mutex)->mutex) != 0) return Fail(NL_SYSTEM_ERROR);
  return NL_TRUE;
}

NLboolean nlMutexDestroy(NLmutex* mutex) {
  if (!mutex || !*mutex) return Fail(NL_NULL_POINTER);
  if (::pthread_mutex_destroy(&(*mutex)->mutex) != 0) return Fail(NL_SYSTEM_ERROR);
  delete *mutex;
  *mutex = nullptr;
  return NL_TRUE;
}
