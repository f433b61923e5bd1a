// The engine's socket layer: the part of the HawkNL 1.7 interface the engine calls, on POSIX
// sockets, poll(2) and pthreads.
//
// Sockets are small ids owned by the layer, never raw descriptors: an id is not reused while the
// layer is up, and a socket closed on one thread while another thread reads or writes it only makes
// that call fail (its descriptor is released once no call is using it any more).
//
// Connection types:
//   NL_RELIABLE          a plain TCP byte stream. A read returns what has arrived (0 when nothing
//                        has, on a non-blocking socket); the end of the stream reads as -1 with
//                        NL_MESSAGE_END.
//   NL_RELIABLE_PACKETS  TCP carrying frames: the two bytes "NL", the payload length as a 16-bit
//                        big-endian number, then the payload (at most NL_MAX_PACKET_LENGTH bytes).
//                        One read returns exactly one whole payload, or 0 while none is complete; a
//                        payload larger than the reader's buffer is discarded with NL_BUFFER_SIZE,
//                        one for which no memory could be had with NL_OUT_OF_MEMORY.
//                        One write sends one whole frame or nothing (-1); writers on one socket never
//                        interleave. A stream that breaks the framing is shut down (NL_PACKET_SYNC).
//                        A write waits for the peer to take the frame (at most 2 s), except on a
//                        non-blocking connection taken by nlAcceptConnection: a server serves many
//                        peers from one thread, and one peer must not hold it. There a write never
//                        waits: what the peer does not take at once is kept, at most 64 KB, and sent
//                        as the peer takes it, by the socket's next write and by every poll of a
//                        group that holds it (which waits for that room as well). A write that
//                        would keep more, or that can have no memory for what it keeps, shuts the
//                        connection down and fails (NL_SOCK_DISCONNECT, NL_OUT_OF_MEMORY); what
//                        was kept is dropped with the connection.
//
// Blocking is a property of each socket, taken from the NL_BLOCKING_IO option when the socket is
// opened (accepted sockets take their listener's). Enabling the option later changes no open socket.
// nlInit and nlShutdown are counted: the first nlInit resets the options, the last nlShutdown closes
// every socket and group. The last error is kept per thread and set by every failing call.
//
// No call throws or ends the program: one that cannot get memory fails with NL_OUT_OF_MEMORY
// (nlAcceptConnection with NL_NO_PENDING, taking nothing: the connection waits for the next accept).
// A descriptor is closed once, by its socket's last user.
#pragma once

#include <cstdint>

using NLboolean = uint8_t;
using NLbyte = int8_t;
using NLubyte = uint8_t;
using NLchar = char;
using NLushort = uint16_t;
using NLint = int32_t;
using NLenum = int32_t;
using NLsocket = int32_t;
using NLvoid = void;

inline constexpr NLboolean NL_FALSE = 0;
inline constexpr NLboolean NL_TRUE = 1;
inline constexpr NLint NL_INVALID = -1;

// Networks and connection types.
inline constexpr NLenum NL_IP = 3;
inline constexpr NLenum NL_RELIABLE = 16;
inline constexpr NLenum NL_RELIABLE_PACKETS = 17;

// Options for nlEnable.
inline constexpr NLenum NL_BLOCKING_IO = 0x20;
inline constexpr NLenum NL_SOCKET_STATS = 0x21;  // accepted; the layer keeps no statistics

// Status for nlPollGroup.
inline constexpr NLenum NL_READ_STATUS = 0x30;
// Members whose peer has ended its side of the stream, or whose connection broke, whatever they
// still hold unread.
inline constexpr NLenum NL_ERROR_STATUS = 0x31;

// Errors, as nlGetError reports them.
inline constexpr NLenum NL_NO_ERROR = 0;
inline constexpr NLenum NL_NO_NETWORK = 1;  // not initialised, or no network selected
inline constexpr NLenum NL_OUT_OF_MEMORY = 2;
inline constexpr NLenum NL_INVALID_ENUM = 3;
inline constexpr NLenum NL_INVALID_SOCKET = 4;
inline constexpr NLenum NL_INVALID_PORT = 5;
inline constexpr NLenum NL_INVALID_TYPE = 6;
inline constexpr NLenum NL_SYSTEM_ERROR = 7;     // a system call failed for good
inline constexpr NLenum NL_SOCK_DISCONNECT = 8;  // the peer reset the connection
inline constexpr NLenum NL_NOT_LISTEN = 9;
inline constexpr NLenum NL_CON_REFUSED = 10;
inline constexpr NLenum NL_NO_PENDING = 11;  // no connection can be accepted right now
inline constexpr NLenum NL_BAD_ADDR = 12;
inline constexpr NLenum NL_MESSAGE_END = 13;  // the peer closed the stream
inline constexpr NLenum NL_NULL_POINTER = 14;
inline constexpr NLenum NL_INVALID_GROUP = 15;
inline constexpr NLenum NL_BUFFER_SIZE = 16;  // a packet larger than the read buffer, dropped
inline constexpr NLenum NL_PACKET_SIZE = 17;  // a write larger than NL_MAX_PACKET_LENGTH
inline constexpr NLenum NL_WRONG_TYPE = 18;
inline constexpr NLenum NL_PACKET_SYNC = 19;  // the stream broke the framing; it was shut down
inline constexpr NLenum NL_TIMED_OUT = 20;
inline constexpr NLenum NL_OUT_OF_GROUPS = 21;

inline constexpr NLint NL_MAX_PACKET_LENGTH = 16384;
inline constexpr NLint NL_MAX_STRING_LENGTH = 64;  // room for any text of nlAddrToString

// An IPv4 address and port; `valid` is false after a failed lookup.
struct NLaddress {
  NLubyte addr[32];  // a sockaddr_in
  NLboolean valid;
};

using NLmutex = struct NLmutexRecord*;
using NLThreadFunc = void* (*)(void* data);
using NLthreadID = void*;

NLboolean nlInit();
void nlShutdown();
NLboolean nlSelectNet(NLenum network);
NLboolean nlEnable(NLenum name);
NLenum nlGetError();
// The system's own error code (errno) behind the last failure of this thread that a system call
// caused; 0 before any. nlAcceptConnection's NL_NO_PENDING carries EAGAIN when no connection waits,
// and the shortage's code (EMFILE, ENFILE, ...) when one waits that cannot be taken now (ENOMEM
// also when there was no memory to look).
NLint nlGetSystemError();

// Binds to every local address on `port` (0: any free port), with SO_REUSEADDR.
NLsocket nlOpen(NLushort port, NLenum type);
NLboolean nlListen(NLsocket socket);
// NL_INVALID with NL_NO_PENDING when no connection can be taken now (none waiting, or a passing
// shortage such as too many open files or no memory for its record: nlGetSystemError tells which),
// NL_NOT_LISTEN on a socket that does not listen, NL_SYSTEM_ERROR when the listener is broken.
NLsocket nlAcceptConnection(NLsocket socket);
// Waits for the connection (a bounded time, whatever the socket's blocking mode). An invalid
// address, or 0.0.0.0, fails with NL_BAD_ADDR.
NLboolean nlConnect(NLsocket socket, const NLaddress* address);
NLboolean nlClose(NLsocket socket);  // NL_INVALID is harmless
NLint nlRead(NLsocket socket, NLvoid* buffer, NLint nbytes);
NLint nlWrite(NLsocket socket, const NLvoid* buffer, NLint nbytes);

// The socket's own address and port. A socket bound to every address and not connected gives this
// machine's address instead: the first IPv4 address of an interface that is up and not loopback,
// else 127.0.0.1.
NLboolean nlGetLocalAddr(NLsocket socket, NLaddress* address);
// The address and port of the other end of a connected socket.
NLboolean nlGetRemoteAddr(NLsocket socket, NLaddress* address);
// Every IPv4 address of the interfaces that are up, each with the port of the socket opened last.
// The array belongs to the layer and stays valid on this thread until the next call. Null with a
// count of 0 when there is none or on a failure (NL_OUT_OF_MEMORY when no room for the list).
NLaddress* nlGetAllLocalAddr(NLint* count);
// "a.b.c.d:port" into `string` (at least NL_MAX_STRING_LENGTH bytes); returns `string`.
NLchar* nlAddrToString(const NLaddress* address, NLchar* string);
// A host name or dotted address, IPv4 only; on failure the address is marked invalid.
NLboolean nlGetAddrFromName(const NLchar* name, NLaddress* address);
NLboolean nlSetAddrPort(NLaddress* address, NLushort port);
// Whether two valid addresses name the same IPv4 address and port.
NLboolean nlAddrCompare(const NLaddress* address1, const NLaddress* address2);

NLint nlGroupCreate();
// Releases a group (its sockets stay open).
NLboolean nlGroupDestroy(NLint group);
NLboolean nlGroupAddSocket(NLint group, NLsocket socket);
NLboolean nlGroupDeleteSocket(NLint group, NLsocket socket);
// Waits up to `timeout` ms (-1: without end) until members of the group can be read (data, a
// pending connection, or the peer's end), or with NL_ERROR_STATUS until members' connections ended;
// stores up to `number` of them in group order and returns how many, 0 after the timeout, -1 on an
// error. Meanwhile members that keep written bytes their
// peer has not taken (see NL_RELIABLE_PACKETS) are given what they take.
NLint nlPollGroup(NLint group, NLenum name, NLsocket* sockets, NLint number, NLint timeout);

// Starts `func(data)` on a new thread; a thread that is not joinable is detached. Null on failure.
NLthreadID nlThreadCreate(NLThreadFunc func, void* data, NLboolean joinable);

NLboolean nlMutexInit(NLmutex* mutex);
NLboolean nlMutexLock(NLmutex* mutex);
NLboolean nlMutexUnlock(NLmutex* mutex);
NLboolean nlMutexDestroy(NLmutex* mutex);
