// The socket layer on POSIX sockets. One table of sockets and groups under one lock; each socket
// has its own read and write locks, so a slow peer holds up only its own socket.
//
// The network worker calls in here, and nothing it calls may end the program: every allocation asks
// new (std::nothrow), and one that fails is an error of the call (NL_OUT_OF_MEMORY) that drops the
// connection or the packet at hand. So the table and the groups are the layer's own structures, not
// standard containers, whose growth would throw.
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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

// A connect or a whole packet write waits at most this long for the peer.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 2000;
// What an accepted connection keeps of frames its peer has not taken yet (see nlWrite).
constexpr size_t kPendingBytes = 64 * 1024;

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
  std::atomic<int> refs{1};  // the table's and those of calls using the socket
  NLsocket id = NL_INVALID;
  Socket* nextInTable = nullptr;  // the table's chain, under the layer's lock
  int fd = -1;                    // closed by the destructor, with the last reference
  NLenum type = NL_RELIABLE;
  bool blocking = false;
  bool listening = false;
  bool accepted = false;  // taken by nlAcceptConnection: its writes never wait
  std::mutex readLock;    // and the frame being assembled
  std::mutex writeLock;   // one whole frame at a time, and the bytes pending
  uint8_t header[4] = {};
  int headerHave = 0;
  int payloadLength = 0;
  int payloadHave = 0;
  uint8_t* payload = nullptr;  // NL_MAX_PACKET_LENGTH bytes, taken at the first frame
  bool discarding = false;     // no room could be had for the current frame: it is read and dropped
  // Written bytes the peer has not taken yet, in order, from pendingStart to pendingEnd of a buffer
  // of kPendingBytes taken when the first of them could not go out and released once they have.
  uint8_t* pending = nullptr;
  size_t pendingStart = 0;
  size_t pendingEnd = 0;
  std::atomic<bool> hasPending{false};  // for polls, which look without the write lock
  // A listener's record for the next connection it accepts, under its read lock: taken before the
  // accept, so that a connection there is no memory for stays waiting rather than being lost.
  Socket* spare = nullptr;

  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) ::close(fd);
    delete[] payload;
    delete[] pending;
    delete spare;
  }
};

void Retain(Socket* s) { s->refs.fetch_add(1, std::memory_order_relaxed); }
void Release(Socket* s) {
  if (s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete s;
}

// A counted reference to a socket: the descriptor stays open while a call uses it.
class SocketRef {
 public:
  SocketRef() = default;
  // Takes one more reference to `s`.
  explicit SocketRef(Socket* s) : s_(s) {
    if (s_) Retain(s_);
  }
  SocketRef(const SocketRef& o) : SocketRef(o.s_) {}
  SocketRef(SocketRef&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
  SocketRef& operator=(SocketRef o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~SocketRef() {
    if (s_) Release(s_);
  }
  Socket* operator->() const { return s_; }
  Socket& operator*() const { return *s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  Socket* s_ = nullptr;
};

// The members of a group in the order they were added.
struct Group {
  NLint id = NL_INVALID;
  Group* next = nullptr;
  NLsocket* members = nullptr;
  NLint count = 0;
  NLint capacity = 0;

  Group() = default;
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  ~Group() { delete[] members; }
};

// Sockets are chained by id into this many buckets; ids are handed out in order, so they spread.
constexpr size_t kSocketBuckets = 64;

struct Layer {
  std::mutex lock;
  int initCount = 0;
  bool netSelected = false;
  bool blockingIO = false;
  NLsocket nextSocket = 0;
  NLint nextGroup = 0;
  uint16_t lastOpenedPort = 0;
  Socket* sockets[kSocketBuckets] = {};  // each socket in the table holds one reference
  Group* groups = nullptr;
};

// Built before main, so before any thread can call in (a function-local static would take a
// thread-safe guard, a library call at every use on ARMv5 and older), and never destroyed: a
// detached thread may still call in while the process exits.
Layer* const theLayer = new Layer;

Layer& TheLayer() { return *theLayer; }

// The table and the groups, under the layer's lock.
Socket*& Bucket(Layer& l, NLsocket id) {
  return l.sockets[static_cast<uint32_t>(id) % kSocketBuckets];
}

Socket* Lookup(Layer& l, NLsocket id) {
  for (Socket* s = Bucket(l, id); s; s = s->nextInTable) {
    if (s->id == id) return s;
  }
  return nullptr;
}

// Takes the socket out of the table; its reference goes to the caller.
Socket* Unlink(Layer& l, NLsocket id) {
  for (Socket** at = &Bucket(l, id); *at; at = &(*at)->nextInTable) {
    Socket* s = *at;
    if (s->id != id) continue;
    *at = s->nextInTable;
    s->nextInTable = nullptr;
    return s;
  }
  return nullptr;
}

Group* FindGroup(Layer& l, NLint id) {
  for (Group* g = l.groups; g; g = g->next) {
    if (g->id == id) return g;
  }
  return nullptr;
}

bool HasMember(const Group& g, NLsocket socket) {
  for (NLint i = 0; i < g.count; ++i) {
    if (g.members[i] == socket) return true;
  }
  return false;
}

// Removes `socket` from the group, keeping the others' order; false when it was no member.
bool RemoveMember(Group& g, NLsocket socket) {
  for (NLint i = 0; i < g.count; ++i) {
    if (g.members[i] != socket) continue;
    std::memmove(g.members + i, g.members + i + 1, sizeof(NLsocket) * size_t(g.count - i - 1));
    --g.count;
    return true;
  }
  return false;
}

SocketRef FindSocket(NLsocket id) {
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.initCount == 0) {
    lastError = NL_NO_NETWORK;
    return SocketRef();
  }
  Socket* s = Lookup(l, id);
  if (!s) lastError = NL_INVALID_SOCKET;
  return SocketRef(s);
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

// Sends what the peer takes at once: the number of bytes sent, or -1 when the connection failed
// (errno set).
ssize_t SendWhatFits(int fd, const uint8_t* p, size_t n) {
  size_t sent = 0;
  while (sent < n) {
    const ssize_t w = ::send(fd, p + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      sent += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (w == 0) errno = EPIPE;
    return -1;
  }
  return static_cast<ssize_t>(sent);
}

// The write lock is held for the pending bytes.
void DropPending(Socket& s) {
  delete[] s.pending;
  s.pending = nullptr;
  s.pendingStart = s.pendingEnd = 0;
  s.hasPending = false;
}

// Sends what the peer takes now of the pending bytes; false when the connection failed (errno set).
bool FlushPending(Socket& s) {
  if (!s.pending) return true;
  const ssize_t w = SendWhatFits(s.fd, s.pending + s.pendingStart, s.pendingEnd - s.pendingStart);
  if (w < 0) return false;
  s.pendingStart += static_cast<size_t>(w);
  if (s.pendingStart == s.pendingEnd) DropPending(s);
  return true;
}

// A whole frame for an accepted connection, without waiting: sent now as far as the peer takes it,
// the rest kept after what is pending. A peer that would leave more than kPendingBytes untaken, a
// rest there is no memory to keep, or a failure of the connection ends it: the first part of a
// frame is followed by its rest or by the end of the stream, never by another frame.
NLint QueueFrame(Socket& s, const uint8_t* frame, size_t total, NLint nbytes) {
  NLenum error = NL_NO_ERROR;
  size_t sent = 0;
  if (!FlushPending(s)) {
    error = ErrorOf(errno);
  } else if (!s.pending) {
    const ssize_t w = SendWhatFits(s.fd, frame, total);
    if (w < 0) error = ErrorOf(errno);
    else sent = static_cast<size_t>(w);
    if (sent == total) return nbytes;
  }
  const size_t rest = total - sent;
  if (error == NL_NO_ERROR && s.pendingEnd - s.pendingStart + rest > kPendingBytes) {
    error = NL_SOCK_DISCONNECT;
  } else if (error == NL_NO_ERROR && !s.pending) {
    s.pending = new (std::nothrow) uint8_t[kPendingBytes];
    if (!s.pending) error = ErrorOf(ENOMEM);
  }
  if (error != NL_NO_ERROR) {
    DropPending(s);
    ShutDown(s);
    return FailInt(error);
  }
  if (s.pendingEnd + rest > kPendingBytes) {
    std::memmove(s.pending, s.pending + s.pendingStart, s.pendingEnd - s.pendingStart);
    s.pendingEnd -= s.pendingStart;
    s.pendingStart = 0;
  }
  std::memcpy(s.pending + s.pendingEnd, frame + sent, rest);
  s.pendingEnd += rest;
  s.hasPending = true;
  return nbytes;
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
      if (length > 0 && s.payload == nullptr)
        s.payload = new (std::nothrow) uint8_t[NL_MAX_PACKET_LENGTH];
      s.discarding = length > 0 && s.payload == nullptr;
    }
    if (s.payloadHave < s.payloadLength) {
      uint8_t scratch[512];
      size_t want = static_cast<size_t>(s.payloadLength - s.payloadHave);
      uint8_t* into = s.payload + s.payloadHave;
      if (s.discarding) {
        want = std::min(want, sizeof scratch);
        into = scratch;
      }
      const ssize_t r = RecvSome(s, into, want);
      if (r == 0) return FailInt(NL_MESSAGE_END);
      if (r == -1) return 0;
      if (r < 0) return FailInt(ErrorOf(errno));
      s.payloadHave += static_cast<int>(r);
      if (s.payloadHave < s.payloadLength) continue;
    }
    s.headerHave = 0;
    if (s.discarding) return FailInt(ErrorOf(ENOMEM));
    if (s.payloadLength > nbytes) return FailInt(NL_BUFFER_SIZE);
    if (s.payloadLength > 0) std::memcpy(buffer, s.payload, static_cast<size_t>(s.payloadLength));
    return s.payloadLength;
  }
}

// An open descriptor under a new id, in the record `s` (a new one when null), which the layer
// owns from here on. Until that succeeds the descriptor is the caller's, who closes it when this
// fails (NL_INVALID: the layer was shut down meanwhile, or no memory).
NLsocket Register(int fd, NLenum type, bool blocking, bool accepted, Socket* s = nullptr) {
  if (!s) s = new (std::nothrow) Socket;
  if (!s) return FailInt(ErrorOf(ENOMEM));
  s->type = type;
  s->blocking = blocking;
  s->accepted = accepted;
  Layer& l = TheLayer();
  {
    std::lock_guard<std::mutex> g(l.lock);
    if (l.initCount != 0) {
      // Ids wrap only after 2^31 sockets; one still open keeps its id.
      while (Lookup(l, l.nextSocket))
        l.nextSocket = l.nextSocket == INT32_MAX ? 0 : l.nextSocket + 1;
      const NLsocket id = l.nextSocket;
      l.nextSocket = l.nextSocket == INT32_MAX ? 0 : l.nextSocket + 1;
      s->id = id;
      s->fd = fd;
      s->nextInTable = Bucket(l, id);
      Bucket(l, id) = s;
      return id;
    }
  }
  delete s;  // holds no descriptor yet
  return FailInt(NL_NO_NETWORK);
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
  Socket* closing = nullptr;  // chained through nextInTable, each with the table's reference
  Group* groups = nullptr;
  {
    std::lock_guard<std::mutex> g(l.lock);
    if (l.initCount == 0) return;
    if (--l.initCount > 0) return;
    for (Socket*& chain : l.sockets) {
      while (Socket* s = chain) {
        chain = s->nextInTable;
        s->nextInTable = closing;
        closing = s;
      }
    }
    groups = l.groups;
    l.groups = nullptr;
    l.netSelected = false;
    l.blockingIO = false;
  }
  while (Socket* s = closing) {
    closing = s->nextInTable;
    ShutDown(*s);
    Release(s);
  }
  while (Group* g = groups) {
    groups = g->next;
    delete g;
  }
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
  std::lock_guard<std::mutex> g(s->readLock);
  if (!s->spare) s->spare = new (std::nothrow) Socket;
  if (!s->spare) {
    // Nothing is taken: a connection that waits is accepted once there is memory again.
    lastSystemError = ENOMEM;
    return FailInt(NL_NO_PENDING);
  }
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
  Socket* record = s->spare;
  s->spare = nullptr;
  const NLsocket id = Register(fd, s->type, s->blocking, true, record);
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
  Socket* s;
  {
    std::lock_guard<std::mutex> g(l.lock);
    s = Unlink(l, socket);
    if (!s) return Fail(NL_INVALID_SOCKET);
    for (Group* group = l.groups; group; group = group->next) RemoveMember(*group, socket);
  }
  ShutDown(*s);
  Release(s);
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
  if (s->accepted && !s->blocking) return QueueFrame(*s, frame, total, nbytes);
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
  sockaddr_in own{};
  socklen_t len = sizeof own;
  if (::getsockname(s->fd, reinterpret_cast<sockaddr*>(&own), &len) == 0 &&
      own.sin_family == AF_INET && own.sin_addr.s_addr != htonl(INADDR_ANY)) {
    SetInet(address, own.sin_addr, ntohs(own.sin_port));
    return NL_TRUE;
  }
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

NLboolean nlGetRemoteAddr(NLsocket socket, NLaddress* address) {
  if (!address) return Fail(NL_NULL_POINTER);
  SocketRef s = FindSocket(socket);
  if (!s) return NL_FALSE;
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  if (::getpeername(s->fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
    return Fail(ErrorOf(errno));
  if (sin.sin_family != AF_INET) return Fail(NL_BAD_ADDR);
  SetInet(address, sin.sin_addr, ntohs(sin.sin_port));
  return NL_TRUE;
}

NLaddress* nlGetAllLocalAddr(NLint* count) {
  // This thread's list of the last call, kept for the next: it grows only when more addresses come.
  thread_local std::unique_ptr<NLaddress[]> result;
  thread_local size_t room = 0;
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
  auto listed = [](const ifaddrs* i) {
    return i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP);
  };
  size_t n = 0;
  for (ifaddrs* i = list; i; i = i->ifa_next) n += listed(i) ? 1 : 0;
  if (n > room) {
    result.reset(new (std::nothrow) NLaddress[n]);
    if (!result) {
      room = 0;
      ::freeifaddrs(list);
      lastError = NL_OUT_OF_MEMORY;
      return nullptr;
    }
    room = n;
  }
  n = 0;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (listed(i))
      SetInet(&result[n++], reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, port);
  }
  ::freeifaddrs(list);
  *count = static_cast<NLint>(n);
  return n == 0 ? nullptr : result.get();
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

NLboolean nlAddrCompare(const NLaddress* address1, const NLaddress* address2) {
  if (!address1 || !address2) return Fail(NL_NULL_POINTER);
  if (!address1->valid || !address2->valid) return NL_FALSE;
  const sockaddr_in a = InetOf(address1);
  const sockaddr_in b = InetOf(address2);
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port ? NL_TRUE : NL_FALSE;
}

NLint nlGroupCreate() {
  Group* group = new (std::nothrow) Group;
  if (!group) return FailInt(ErrorOf(ENOMEM));
  Layer& l = TheLayer();
  {
    std::lock_guard<std::mutex> g(l.lock);
    if (l.initCount != 0 && l.nextGroup != INT32_MAX) {
      group->id = l.nextGroup++;
      group->next = l.groups;
      l.groups = group;
      return group->id;
    }
    lastError = l.initCount == 0 ? NL_NO_NETWORK : NL_OUT_OF_GROUPS;
  }
  delete group;
  return NL_INVALID;
}

NLboolean nlGroupDestroy(NLint group) {
  Layer& l = TheLayer();
  Group* gone = nullptr;
  {
    std::lock_guard<std::mutex> g(l.lock);
    for (Group** at = &l.groups; *at; at = &(*at)->next) {
      if ((*at)->id != group) continue;
      gone = *at;
      *at = gone->next;
      break;
    }
  }
  if (!gone) return Fail(NL_INVALID_GROUP);
  delete gone;
  return NL_TRUE;
}

NLboolean nlGroupAddSocket(NLint group, NLsocket socket) {
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  Group* to = FindGroup(l, group);
  if (!to) return Fail(NL_INVALID_GROUP);
  if (!Lookup(l, socket)) return Fail(NL_INVALID_SOCKET);
  if (HasMember(*to, socket)) return NL_TRUE;
  if (to->count == to->capacity) {
    const NLint capacity = to->capacity == 0 ? 8 : to->capacity * 2;
    auto* members = new (std::nothrow) NLsocket[static_cast<size_t>(capacity)];
    if (!members) return Fail(ErrorOf(ENOMEM));
    if (to->count > 0)
      std::memcpy(members, to->members, sizeof(NLsocket) * static_cast<size_t>(to->count));
    delete[] to->members;
    to->members = members;
    to->capacity = capacity;
  }
  to->members[to->count++] = socket;
  return NL_TRUE;
}

NLboolean nlGroupDeleteSocket(NLint group, NLsocket socket) {
  Layer& l = TheLayer();
  std::lock_guard<std::mutex> g(l.lock);
  Group* from = FindGroup(l, group);
  if (!from) return Fail(NL_INVALID_GROUP);
  if (!RemoveMember(*from, socket)) return Fail(NL_INVALID_SOCKET);
  return NL_TRUE;
}

NLint nlPollGroup(NLint group, NLenum name, NLsocket* sockets, NLint number, NLint timeout) {
  if (!sockets) return FailInt(NL_NULL_POINTER);
  if (name != NL_READ_STATUS && name != NL_ERROR_STATUS) return FailInt(NL_INVALID_ENUM);
  const short wanted = name == NL_READ_STATUS ? POLLIN : POLLRDHUP;
  const short reported = static_cast<short>(wanted | POLLHUP | POLLERR);
  // The worker's groups fit on the stack; a larger group takes its arrays for this call.
  constexpr NLint kOnStack = 128;
  pollfd fdsOnStack[kOnStack];
  Socket* polledOnStack[kOnStack];
  std::unique_ptr<pollfd[]> fdsOnHeap;
  std::unique_ptr<Socket*[]> polledOnHeap;
  pollfd* fds = fdsOnStack;
  Socket** polled = polledOnStack;  // each with a reference: the descriptors stay open meanwhile
  NLint n = 0;
  {
    Layer& l = TheLayer();
    std::lock_guard<std::mutex> g(l.lock);
    Group* from = FindGroup(l, group);
    if (!from) return FailInt(NL_INVALID_GROUP);
    if (from->count > kOnStack) {
      fdsOnHeap.reset(new (std::nothrow) pollfd[static_cast<size_t>(from->count)]);
      polledOnHeap.reset(new (std::nothrow) Socket*[static_cast<size_t>(from->count)]);
      if (!fdsOnHeap || !polledOnHeap) return FailInt(ErrorOf(ENOMEM));
      fds = fdsOnHeap.get();
      polled = polledOnHeap.get();
    }
    for (NLint i = 0; i < from->count; ++i) {
      Socket* s = Lookup(l, from->members[i]);
      if (!s) continue;
      Retain(s);
      polled[n] = s;
      fds[n] = pollfd{s->fd, wanted, 0};
      ++n;
    }
  }
  // Members with bytes pending are waited on for room too, and given what they take while the
  // poll lasts; only what was asked for is reported.
  int r;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
  for (;;) {
    bool flushing = false;
    for (NLint i = 0; i < n; ++i) {
      fds[i].events = polled[i]->hasPending ? static_cast<short>(wanted | POLLOUT) : wanted;
      flushing |= fds[i].events != wanted;
    }
    r = ::poll(fds, static_cast<nfds_t>(n), timeout < 0 ? -1 : MsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !flushing) break;
    bool readable = false;
    for (NLint i = 0; i < n; ++i) {
      readable |= (fds[i].revents & reported) != 0;
      if (!(fds[i].revents & POLLOUT)) continue;
      std::unique_lock<std::mutex> w(polled[i]->writeLock, std::try_to_lock);
      if (w.owns_lock() && !FlushPending(*polled[i])) DropPending(*polled[i]);
    }
    if (readable || (timeout >= 0 && MsLeft(deadline) == 0)) break;
  }
  const int pollError = errno;
  NLint ready = 0;
  for (NLint i = 0; i < n; ++i) {
    if (r > 0 && ready < number && (fds[i].revents & reported)) sockets[ready++] = polled[i]->id;
    Release(polled[i]);
  }
  if (r < 0) return FailInt(ErrorOf(pollError));
  return ready;
}

NLthreadID nlThreadCreate(NLThreadFunc func, void* data, NLboolean joinable) {
  if (!func) {
    lastError = NL_NULL_POINTER;
    return nullptr;
  }
  if (joinable) {
    auto* thread = new (std::nothrow) pthread_t;
    if (!thread) {
      lastError = ErrorOf(ENOMEM);
      return nullptr;
    }
    if (::pthread_create(thread, nullptr, func, data) == 0) return thread;
    delete thread;
    lastError = NL_SYSTEM_ERROR;
    return nullptr;
  }
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, func, data) != 0) {
    lastError = NL_SYSTEM_ERROR;
    return nullptr;
  }
  ::pthread_detach(thread);
  return reinterpret_cast<NLthreadID>(static_cast<uintptr_t>(1));
}

struct NLmutexRecord {
  pthread_mutex_t mutex;
};

NLboolean nlMutexInit(NLmutex* mutex) {
  if (!mutex) return Fail(NL_NULL_POINTER);
  auto* m = new (std::nothrow) NLmutexRecord;
  if (!m) return Fail(ErrorOf(ENOMEM));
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
