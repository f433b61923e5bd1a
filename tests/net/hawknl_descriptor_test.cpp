// Who closes a descriptor: the layer shut down between a socket's creation and its registration (by
// another thread, in the engine; here from inside bind and accept4, which this program wraps at
// link time) must leave the new descriptor closed exactly once. A second close would take whatever
// another thread opened under that number meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/hawknl.h"
#include "tests/net/net_test_util.h"

extern "C" {
int __real_bind(int fd, const sockaddr* address, socklen_t length);
int __real_accept4(int fd, sockaddr* address, socklen_t* length, int flags);
int __real_close(int fd);
}

namespace {

bool shutDownInside = false;  // the next bind or accept4 shuts the layer down once it succeeded
int watched = -1;             // the descriptor it made
int closes = 0;               // closes of that descriptor
int stranger = -1;            // what "another thread" opened under its number after the first

int Made(int fd) {
  if (shutDownInside && fd >= 0) {
    shutDownInside = false;
    watched = fd;
    nlShutdown();
  }
  return fd;
}

}  // namespace

extern "C" int __wrap_bind(int fd, const sockaddr* address, socklen_t length) {
  const int r = __real_bind(fd, address, length);
  if (r == 0) Made(fd);
  return r;
}

extern "C" int __wrap_accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
  return Made(__real_accept4(fd, address, length, flags));
}

extern "C" int __wrap_close(int fd) {
  if (fd != watched || fd < 0) return __real_close(fd);
  ++closes;
  const int r = __real_close(fd);
  if (closes == 1 && r == 0) {
    // The number is free now: another thread's open would be given it.
    const int any = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (any == fd) {
      stranger = fd;
    } else if (any >= 0) {
      stranger = ::dup2(any, fd) == fd ? fd : -1;
      __real_close(any);
    }
  }
  return r;
}

namespace hawknl_descriptor_test {

namespace {

struct Watch {
  Watch() {
    watched = stranger = -1;
    closes = 0;
  }
  ~Watch() {
    if (stranger >= 0) __real_close(stranger);
    watched = -1;
    shutDownInside = false;
  }
};

TEST(HawkNLDescriptorTest, ShutDownBeforeASocketIsRegisteredClosesItsDescriptorOnce) {
  const struct {
    const char* call;
    bool accept;
  } cases[] = {{"nlOpen", false}, {"nlAcceptConnection", true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(nlInit());
    ASSERT_TRUE(nlSelectNet(NL_IP));
    RawPeer peer;
    NLsocket listener = NL_INVALID;
    if (c.accept) {
      const uint16_t port = FreePort();
      listener = nlOpen(port, NL_RELIABLE_PACKETS);
      ASSERT_TRUE(nlListen(listener)) << c.call;
      ASSERT_TRUE(peer.Connect(port)) << c.call;
    }
    Watch watch;
    shutDownInside = true;
    const NLsocket made = c.accept ? nlAcceptConnection(listener) : nlOpen(0, NL_RELIABLE_PACKETS);
    const NLenum error = nlGetError();
    EXPECT_EQ(made, NL_INVALID) << c.call;
    EXPECT_EQ(error, NL_NO_NETWORK) << c.call;
    ASSERT_GE(watched, 0) << c.call;
    EXPECT_EQ(closes, 1) << c.call;
    // What took the number after the close is still open.
    ASSERT_EQ(stranger, watched) << c.call;
    EXPECT_NE(::fcntl(stranger, F_GETFD), -1) << c.call;
    nlShutdown();  // at 0 already: nothing
  }
}

}  // namespace

}  // namespace hawknl_descriptor_test
