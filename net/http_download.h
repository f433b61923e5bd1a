// The HTTP download: one HTTP/1.0 GET over a plain TCP stream, its body saved to a local file.
//
// The request is
//   "GET <path> HTTP/1.0\r\nHost:<server>\r\nAccept: */*\r\nUser-Agent: Zembril game\r\n\r\n"
// and must fit 4096 bytes; a server or path holding CR, LF, a blank or a tab is refused before
// anything is sent. The target is the file FileHandle::OpenWrite would replace (without its trace
// lines); the body is written to a temporary file beside it, which replaces it only after a
// complete response: a 2xx status, the header's end seen, the server's orderly close, and exactly
// Content-Length body bytes when the header gives one. A failed transfer leaves the target as it
// was, and so does a kill: only the rename touches it. Where no temporary file can be made beside
// it, the download fails before the request is sent, rather than rewrite the target in place; in a
// shared sticky folder where the target is another user's, the finished file is copied over it,
// and a kill or a failing medium during that copy leaves old and new bytes mixed (see
// platform/file_replace.h). The transfer blocks the calling thread, within the
// limits below; it does not touch a running multiplayer game (the layer counts its
// initialisations).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/engine_string.h"

struct HttpLimits {
  int connectAndIdleMs = 15000;         // no data for this long fails the download
  int totalMs = 120000;                 // the whole transfer
  uint64_t maxBodyBytes = 64ull << 20;  // a larger body fails the download
};
extern HttpLimits HttpDownloadLimits;

// 1.0 when the file now holds the response body, 0.0 on any failure. The port is truncated to an
// integer; its value modulo 65536 is used.
double DownloadUrlToFile(const EngineString& server, const EngineString& path, double port,
                         const EngineString& file);
uint8_t HttpGetToFile(const char* server, const char* path, int32_t port, const char* file);

// Reads the response header as it arrives, chunk by chunk. The header ends at the byte where a
// line-end count reaches 2: a CR leaves the count alone, an LF adds 1, any other byte resets it, and
// the count carries from one chunk to the next ("\r\n\r\n", "\n\n" and "\n\r\n" all end it).
class HttpResponseScanner {
 public:
  static constexpr size_t kMaxHeader = 16384;

  // Consumes the header part of the chunk and returns how many of its bytes that was; the rest is
  // body. Once the header has ended, returns 0.
  size_t Feed(const uint8_t* bytes, size_t n);
  bool HeaderDone() const { return done; }
  // More than kMaxHeader header bytes: the response is refused.
  bool HeaderTooLong() const { return tooLong; }
  // The status code of the "HTTP/x.y NNN" line, -1 when there is none.
  int Status() const;
  // The Content-Length value: -1 when absent, -2 when present but not a plain number.
  int64_t ContentLength() const;

 private:
  char header[kMaxHeader];
  size_t length = 0;
  int lineEnds = 0;
  bool done = false;
  bool tooLong = false;
};
