/*
 * Fetches one HTTP/1.0 response into a file. HttpGetToFile checks the request, brings up the layer
 * and connects through a Connection that releases group, socket and layer on every return, then
 * alternates a bounded poll with a read. Chunks go to HttpResponseScanner until the header ends;
 * the rest is body, appended to the temporary file. After the server's close, the stored status
 * and Content-Length decide whether FinishWrite replaces the target.
 */
#include "net/http_download.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "net/hawknl.h"
#include "runtime/allocation.h"
#include "runtime/numeric.h"
#include "storage/ascii_text.h"
#include "storage/file_handle.h"

HttpLimits HttpDownloadLimits;

namespace {

bool IsBlankOrLineEnd(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

// Refuses CR, LF, space and tab, so neither text can end the request line or add a header line; an
// empty text passes.
bool SafeForRequest(const char* s) {
  for (; *s; ++s) {
    if (IsBlankOrLineEnd(*s)) return false;
  }
  return true;
}

using Clock = std::chrono::steady_clock;

// The layer, the socket and its wait group, released on every way out.
class Connection {
 public:
  // The layer is shut down only when this download's nlInit succeeded, which keeps the layer's
  // init count balanced.
  ~Connection() {
    if (group != NL_INVALID) nlGroupDestroy(group);
    nlClose(socket);  // harmless while none is open
    if (initialised) nlShutdown();
  }
  bool initialised = false;
  NLsocket socket = NL_INVALID;
  NLint group = NL_INVALID;
};

}  // namespace

// Keeps counting line ends past kMaxHeader, so an oversized header still ends. For the chunk
// "HTTP/1.0 200 OK\r\n\r\nabc" the count reaches 2 at the LF with index 18, so 19 is returned and
// 3 bytes are body.
size_t HttpResponseScanner::Feed(const uint8_t* bytes, size_t n) {
  if (done) return 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = bytes[i];
    if (length < kMaxHeader) header[length++] = static_cast<char>(c);
    else tooLong = true;
    if (c == '\n') ++lineEnds;
    else if (c != '\r') lineEnds = 0;
    if (lineEnds == 2) {
      done = true;
      return i + 1;
    }
  }
  return n;
}

// Wants exactly three digits after the version token and its blanks, then a blank, a line end or
// the header's end: "HTTP/1.1 404 Not Found" gives 404, while "HTTP/1.1 2000" gives -1.
int HttpResponseScanner::Status() const {
  const std::string_view h(header, length);
  if (h.substr(0, 5) != "HTTP/") return -1;
  size_t i = 5;
  while (i < h.size() && h[i] != ' ' && h[i] != '\r' && h[i] != '\n') ++i;
  while (i < h.size() && h[i] == ' ') ++i;
  if (i + 3 > h.size()) return -1;
  int code = 0;
  for (size_t k = i; k < i + 3; ++k) {
    if (h[k] < '0' || h[k] > '9') return -1;
    code = code * 10 + (h[k] - '0');
  }
  if (i + 3 < h.size() && !IsBlankOrLineEnd(h[i + 3])) return -1;
  return code;
}

// The name matches case-insensitively only at a line's start, and only blanks and the line's CR
// may surround the digits. A repeated header with the same value is accepted; a differing one
// gives -2.
int64_t HttpResponseScanner::ContentLength() const {
  static constexpr char kName[] = "content-length:";
  const size_t nameLength = sizeof kName - 1;
  int64_t found = -1;
  size_t lineStart = 0;
  while (lineStart < length) {
    size_t lineEnd = lineStart;
    while (lineEnd < length && header[lineEnd] != '\n') ++lineEnd;
    bool matches = lineEnd - lineStart > nameLength;
    for (size_t k = 0; matches && k < nameLength; ++k)
      matches = AsciiLower(header[lineStart + k]) == kName[k];
    if (matches) {
      size_t i = lineStart + nameLength;
      while (i < lineEnd && (header[i] == ' ' || header[i] == '\t')) ++i;
      int64_t value = 0;
      size_t digits = 0;
      for (; i < lineEnd && header[i] >= '0' && header[i] <= '9'; ++i, ++digits) {
        if (value > (INT64_MAX - 9) / 10) return -2;
        value = value * 10 + (header[i] - '0');
      }
      while (i < lineEnd && IsBlankOrLineEnd(header[i])) ++i;
      if (digits == 0 || i != lineEnd || (found >= 0 && found != value)) return -2;
      found = value;
    }
    lineStart = lineEnd + 1;
  }
  return found;
}

uint8_t HttpGetToFile(const char* server, const char* path, int32_t port, const char* file) {
  if (!server || !path || !file || !SafeForRequest(server) || !SafeForRequest(path)) return 0;
  char request[4096];
  const int requestLength =
      std::snprintf(request, sizeof request,
                    "GET %s HTTP/1.0\r\nHost:%s\r\nAccept: */*\r\nUser-Agent: Zembril game\r\n\r\n",
                    path, server);
  if (requestLength < 0 || static_cast<size_t>(requestLength) >= sizeof request) return 0;

  const HttpLimits limits = HttpDownloadLimits;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.totalMs);
  Connection c;
  if (!nlInit()) return 0;
  c.initialised = true;
  nlSelectNet(NL_IP);
  nlEnable(NL_SOCKET_STATS);
  nlEnable(NL_BLOCKING_IO);
  NLaddress address;
  if (!nlGetAddrFromName(server, &address)) return 0;
  // The int32 is read as unsigned first: -1 becomes port 65535, and 70000 becomes 4464.
  if (!nlSetAddrPort(&address, static_cast<NLushort>(static_cast<uint32_t>(port) % 65536u)))
    return 0;
  c.socket = nlOpen(0, NL_RELIABLE);
  if (c.socket == NL_INVALID || !nlConnect(c.socket, &address)) return 0;

  // The body goes to a temporary file beside the target; only FinishWrite puts it in place. Where
  // no temporary file can be made the download does not start: the target is never rewritten in
  // place while the response may still fail.
  FileHandle part;
  // Opened before the request goes out, so a target that cannot be written fails before the server
  // sees anything.
  if (!part.OpenWrite(file, FileHandle::WriteTrace::kQuiet, FileReplacement::NoTemporary::kFail)) {
    std::printf("can't write to file: %s\n", file);
    return 0;
  }
  // A write may take only part of the request; the rest is resent, and a write of 0 or less fails.
  for (int sent = 0; sent < requestLength;) {
    const NLint n = nlWrite(c.socket, request + sent, requestLength - sent);
    if (n <= 0) return 0;
    sent += n;
  }

  c.group = nlGroupCreate();
  if (c.group == NL_INVALID || !nlGroupAddSocket(c.group, c.socket)) return 0;
  const std::unique_ptr<HttpResponseScanner> scanner(NewObject<HttpResponseScanner>());
  uint64_t bodyBytes = 0;
  uint8_t buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    NLsocket ready;
    // Each wait is the smaller of the time left and the idle limit: 5000 ms left against 15000
    // gives a wait of 5000 ms.
    const NLint waited =
        nlPollGroup(c.group, NL_READ_STATUS, &ready, 1,
                    static_cast<NLint>(std::min<int64_t>(left, limits.connectAndIdleMs)));
    if (waited <= 0) return 0;  // the server went quiet, or the wait failed
    const NLint n = nlRead(c.socket, buffer, 4095);
    if (n == 0) continue;
    if (n < 0) {
      // Only the server's orderly close ends the transfer normally; any other read error fails it.
      if (nlGetError() != NL_MESSAGE_END) return 0;
      break;
    }
    const size_t headerPart = scanner->Feed(buffer, static_cast<size_t>(n));
    if (scanner->HeaderTooLong()) return 0;
    if (!scanner->HeaderDone()) continue;
    // After the header, Feed returns 0, so whole chunks are body; the size limit is checked before
    // anything is written.
    const size_t body = static_cast<size_t>(n) - headerPart;
    bodyBytes += body;
    if (bodyBytes > limits.maxBodyBytes) return 0;
    if (body > 0 && std::fwrite(buffer + headerPart, 1, body, part.file) != body) return 0;
  }

  // The server closed the stream: only a whole successful response replaces the file.
  if (!scanner->HeaderDone()) return 0;
  const int status = scanner->Status();
  if (status < 200 || status > 299) return 0;
  const int64_t expected = scanner->ContentLength();
  // -1 (no Content-Length) accepts any body length; otherwise the count must match exactly, so 9
  // body bytes against "Content-Length: 10" fail.
  if (expected == -2 || (expected >= 0 && static_cast<uint64_t>(expected) != bodyBytes)) return 0;
  return part.FinishWrite() ? 1 : 0;
}

double DownloadUrlToFile(const EngineString& server, const EngineString& path, double port,
                         const EngineString& file) {
  return static_cast<double>(HttpGetToFile(server.Text(), path.Text(), ToInt32(port), file.Text()));
}
