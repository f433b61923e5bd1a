// The HTTP download against a small server inside the test, on loopback.
#include "net/http_download.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/net_commands.h"
#include "tests/net/net_test_util.h"
#include "tests/test_support/replacing_writer.h"
#include "tests/test_support/temp_files.h"

namespace http_download_test {

namespace fs = std::filesystem;

namespace {

// The text goes through c_str, so it ends at its first NUL byte.
EngineString T(const std::string& s) { return EngineString::FromText(s.c_str()); }

// One scanner run: the chunks are fed in order, `done` is the expected HeaderDone after the last
// one, and `body` is every byte seen after the header.
struct ScanCase {
  const char* what;
  std::vector<std::string> chunks;
  bool done;
  std::string body;
};

// Only LF counts as a line end and a CR between line ends is passed over, while any other byte
// starts the count again; for "\n\r\n" the count goes 1, stays 1 at the CR, and reaches 2 at the
// second LF.
TEST(HttpResponseScannerTest, HeaderEndsWhereTheLineEndCountReachesTwo) {
  const ScanCase cases[] = {
      {"CRLF", {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nhello"}, true, "hello"},
      {"bare LF", {"HTTP/1.0 200 OK\nA: b\n\nhello"}, true, "hello"},
      {"LF CR LF", {"HTTP/1.0 200 OK\n\r\nhello"}, true, "hello"},
      {"split empty line", {"HTTP/1.0 200 OK\r\n", "\r", "\nhel", "lo"}, true, "hello"},
      {"CRs alone do not end it", {"HTTP/1.0 200 OK\r\r\r\rA: b\r\n\r\nx"}, true, "x"},
      {"LF, text, LF does not end it", {"HTTP/1.0 200 OK\nx\ny"}, false, ""},
      {"no empty line", {"HTTP/1.0 200 OK\r\n", "A: b\r\n"}, false, ""},
      {"empty body", {"HTTP/1.0 204 No\r\n\r\n"}, true, ""},
  };
  for (const auto& c : cases) {
    // A fresh scanner for each case, so no state carries over from the case before.
    auto s = std::make_unique<HttpResponseScanner>();
    std::string body;
    for (const auto& chunk : c.chunks) {
      const auto* p = reinterpret_cast<const uint8_t*>(chunk.data());
      const size_t header = s->Feed(p, chunk.size());
      // Feed returns how many of the chunk's bytes were header; from there the chunk is body. In
      // the split case "\nhel" gives 1 and appends "hel", and "lo" must give 0, since it is
      // appended whole.
      if (s->HeaderDone()) body.append(chunk, header, std::string::npos);
    }
    EXPECT_EQ(s->HeaderDone(), c.done) << c.what;
    EXPECT_EQ(body, c.body) << c.what;
  }
}

// -1 stands for no length given or no valid status line, -2 for a length that is malformed,
// negative, too large or given twice with different values. Repeats of the same value, blanks
// around it, any letter case of the name and no blank after the colon are all accepted.
TEST(HttpResponseScannerTest, StatusAndContentLength) {
  const struct {
    const char* header;
    int status;
    int64_t length;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", 200, -1},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 12\r\n\r\n", 404, 12},
      {"HTTP/1.0 200\nCONTENT-LENGTH:7\n\n", 200, 7},
      {"HTTP/1.0 200 OK\r\ncontent-length: 7 \r\ncontent-length: 7\r\n\r\n", 200, 7},
      {"HTTP/1.0 200 OK\r\nContent-Length: 7\r\nContent-Length: 8\r\n\r\n", 200, -2},
      {"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", 200, -2},
      {"HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\n", 200, -2},
      {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", 200, -2},
      {"HTTP/1.0 2000 OK\r\n\r\n", -1, -1},
      {"ICY 200 OK\r\n\r\n", -1, -1},
      {"\r\n\r\n", -1, -1},
  };
  for (const auto& c : cases) {
    auto s = std::make_unique<HttpResponseScanner>();
    s->Feed(reinterpret_cast<const uint8_t*>(c.header), std::strlen(c.header));
    EXPECT_EQ(s->Status(), c.status) << c.header;
    EXPECT_EQ(s->ContentLength(), c.length) << c.header;
  }
}

// Close ends the connection normally, Reset aborts it, and Stall keeps it open without sending
// more.
enum class End { Close, Reset, Stall };

// Serves one connection: reads the request, writes the chunks, then ends as told.
class TestServer {
 public:
  TestServer(std::vector<std::string> chunks, End end = End::Close) {
    // The chunks are captured by copy because the thread runs on after the constructor's argument
    // is gone.
    thread = std::thread([this, chunks, end] {
      RawPeer c;
      // Until the client has returned from its call, a connection may still come.
      while (c.fd < 0) {
        // The flag is read before each accept, so the server makes one more accept after Finish
        // sets it and does not miss a connection the client made just before returning.
        const bool last = clientDone;
        c = listener.Accept(10);
        if (c.fd < 0 && last) return;
      }
      accepted = true;
      char b[8192];
      // The download's request always ends in CRLF CRLF, so this blank line marks its end.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd w{c.fd, POLLIN, 0};
        // A three-second wait keeps a silent client from hanging the test.
        if (::poll(&w, 1, 3000) <= 0) return;
        const ssize_t n = ::recv(c.fd, b, sizeof b, 0);
        if (n <= 0) return;
        request.append(b, static_cast<size_t>(n));
      }
      for (const auto& chunk : chunks) {
        c.SendRaw(Bytes(chunk.begin(), chunk.end()));
        // The pause makes each chunk likely to reach the client as its own read, which exercises
        // headers split across reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // separate reads
      }
      if (end == End::Reset) {
        // A linger time of zero makes closing the socket abort the connection with a reset instead
        // of a normal end.
        linger l{1, 0};
        ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      } else if (end == End::Stall) {
        pollfd w{c.fd, POLLIN, 0};
        ::poll(&w, 1, 5000);  // until the client gives up and closes
      }
    });
  }
  // Joining here keeps the thread from outliving the members it uses, even where a test never
  // calls Finish.
  ~TestServer() { Finish(); }
  // After the client's call: the server ends, and what it saw can be read.
  void Finish() {
    clientDone = true;
    if (thread.joinable()) thread.join();
  }
  // Members are built before the constructor body runs, so the listener is bound and clientDone is
  // false when the thread starts. `request` and `accepted` are written by the server thread and
  // are read safely only after Finish has joined it.
  RawListener listener;
  std::thread thread;
  std::atomic<bool> clientDone{false};
  std::string request;
  bool accepted = false;
};

class HttpDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target = dir / "file.bin";
    // Each test starts with this text in the target, so a failed download can be told from a
    // replacement.
    std::ofstream(target) << "old contents";
  }
  // HttpDownloadLimits is global, so a test's changed limits are reset here to keep them from
  // reaching the next test.
  void TearDown() override { HttpDownloadLimits = HttpLimits{}; }
  std::string Contents(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The old file is untouched and no temporary file is left beside it.
  void ExpectOldFileIntact() const {
    EXPECT_EQ(Contents(target), "old contents");
    // A count of one means only the target is in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
  double Get(TestServer& server, const std::string& path = "/file.bin",
             const std::string& host = "127.0.0.1") {
    return DownloadUrlToFile(T(host), T(path), server.listener.port, T(target.string()));
  }

  test_support::TempDir tmp{"qb-http-"};
  // This is declared after `tmp` because it is built from it, and members are built in declaration
  // order.
  const fs::path dir = tmp.path();
  fs::path target;
};

TEST_F(HttpDownloadTest, BodyOfASuccessfulResponseReplacesTheFile) {
  TestServer server({"HTTP/1.0 200 OK\r\nServer: t\r\n\r\nhello"});
  EXPECT_EQ(Get(server), 1.0);
  EXPECT_EQ(Contents(target), "hello");
  // Joining first makes the request the server saw readable.
  server.Finish();
  EXPECT_EQ(
      server.request,
      "GET /file.bin HTTP/1.0\r\nHost:127.0.0.1\r\nAccept: */*\r\nUser-Agent: Zembril game\r\n\r\n");
}

TEST_F(HttpDownloadTest, TheFileGetsTheModeOfAnyNewlyCreatedFile) {
  // umask can only be read by setting it, so it is set and then put back. For a mask of 022 the
  // file is expected at 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Removing the target makes the download create a new file.
  fs::remove(target);
  TestServer server({"HTTP/1.0 200 OK\r\n\r\nhello"});
  ASSERT_EQ(Get(server), 1.0);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(HttpDownloadTest, HeaderAndBodySpreadOverManyReadsWithContentLength) {
  std::string body(10000, '\0');
  // Multiples of 7 wrap modulo 256, so the body holds every byte value, zeros included.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  TestServer server(
      {"HTTP/1.1 200 OK\nContent-Length: 10000\n", "\n" + body.substr(0, 3), body.substr(3)});
  EXPECT_EQ(Get(server), 1.0);
  EXPECT_EQ(Contents(target), body);
}

TEST_F(HttpDownloadTest, FailuresLeaveTheOldFile) {
  const struct {
    const char* what;
    std::vector<std::string> chunks;
    End end;
  } cases[] = {
      {"404", {"HTTP/1.0 404 Not Found\r\n\r\nno such file"}, End::Close},
      {"500", {"HTTP/1.0 500 Oops\r\n\r\n"}, End::Close},
      {"reset mid-body", {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}, End::Reset},
      {"short body", {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}, End::Close},
      {"long body", {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n0123456789"}, End::Close},
      {"no empty line", {"HTTP/1.0 200 OK\r\nA: b\r\n"}, End::Close},
      {"not HTTP", {"hello\r\n\r\nbody"}, End::Close},
      {"nothing at all", {}, End::Close},
  };
  // Each case gets its own server. A body longer than Content-Length fails, as does a server that
  // closes without sending anything.
  for (const auto& c : cases) {
    TestServer server(c.chunks, c.end);
    EXPECT_EQ(Get(server), 0.0) << c.what;
    ExpectOldFileIntact();
  }
}

TEST_F(HttpDownloadTest, SilenceAndOversizedBodiesAreCut) {
  // A 200 ms idle limit ends the stalled download long before the server's five-second wait.
  HttpDownloadLimits.connectAndIdleMs = 200;
  {
    TestServer server({"HTTP/1.0 200 OK\r\n\r\nsome"}, End::Stall);
    EXPECT_EQ(Get(server), 0.0);
    ExpectOldFileIntact();
  }
  // The inner block has already joined its server; the limits go back to their defaults before
  // only the body limit is lowered.
  HttpDownloadLimits = HttpLimits{};
  HttpDownloadLimits.maxBodyBytes = 10;
  // Sixteen body bytes with no Content-Length go past the limit of 10.
  TestServer server({"HTTP/1.0 200 OK\r\n\r\n0123456789abcdef"});
  EXPECT_EQ(Get(server), 0.0);
  ExpectOldFileIntact();
}

TEST_F(HttpDownloadTest, BadRequestsAndNamesFailBeforeAnythingIsSent) {
  const struct {
    const char* what;
    std::string host, path;
  } cases[] = {
      {"CR LF in the path", "127.0.0.1", "/a\r\nX-Injected: 1"},
      {"blank in the path", "127.0.0.1", "/a b"},
      {"LF in the server", "127.0.0.1\nX: y", "/a"},
      {"tab in the server", "127.0.0.1\t", "/a"},
      {"request beyond 4096 bytes", "127.0.0.1", "/" + std::string(5000, 'p')},
      {"a name that does not resolve", "bad..name", "/a"},
      {"no name", "", "/a"},
  };
  for (const auto& c : cases) {
    TestServer server({"HTTP/1.0 200 OK\r\n\r\nx"});
    EXPECT_EQ(Get(server, c.path, c.host), 0.0) << c.what;
    ExpectOldFileIntact();
    // Finish makes one more accept and then joins, so `accepted` would catch any connection the
    // call made.
    server.Finish();
    EXPECT_FALSE(server.accepted) << c.what;
  }
}

TEST_F(HttpDownloadTest, TargetInAMissingFolderFails) {
  TestServer server({"HTTP/1.0 200 OK\r\n\r\nx"});
  EXPECT_EQ(DownloadUrlToFile(T("127.0.0.1"), T("/a"), server.listener.port,
                              T((dir / "no" / "f").string())),
            0.0);
  // A failed download creates no folder on the way to its target.
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(HttpDownloadTest, AFileOfAnotherLetterCaseIsTheOneReplaced) {
  fs::rename(target, dir / "FILE.BIN");
  target = dir / "file.bin";
  TestServer server({"HTTP/1.0 200 OK\r\n\r\nnew"});
  EXPECT_EQ(Get(server), 1.0);
  // The existing FILE.BIN gets the new body and no file.bin is created beside it.
  EXPECT_EQ(Contents(dir / "FILE.BIN"), "new");
  EXPECT_FALSE(fs::exists(target));
}

// Adapts the download to the helpers' form, a path in and success out, with a fresh server for
// each call.
bool DownloadTo(const std::string& path) {
  TestServer server({"HTTP/1.0 200 OK\r\n\r\nthe body of a download"});
  return DownloadUrlToFile(T("127.0.0.1"), T("/f"), server.listener.port, T(path)) == 1.0;
}

TEST(HttpDownloadReplacement, KeepsTheRulesOfEveryReplacement) {
  test_support::ExpectReplacementRules(DownloadTo);
}

TEST(HttpDownloadReplacement, RewritesAnotherUsersFileInASharedStickyFolder) {
  test_support::ExpectStickyFolderFallback(DownloadTo);
}

// Where the file could only be rewritten in place, the download does not start: a server that
// fails could otherwise leave the file empty or half written.
TEST(HttpDownloadReplacement, NeverRewritesInPlaceWhereNoTemporaryFileCanBeMade) {
  // Each case's write starts its own server with copies of that case's chunks and ending.
  const auto from = [](std::vector<std::string> chunks, End end) -> test_support::ReplacingWrite {
    return [chunks, end](const std::string& path) {
      TestServer server(chunks, end);
      return DownloadUrlToFile(T("127.0.0.1"), T("/f"), server.listener.port, T(path)) == 1.0;
    };
  };
  test_support::ExpectNoRewriteInPlace({
      {"404", from({"HTTP/1.0 404 Not Found\r\n\r\nno such file"}, End::Close)},
      {"reset mid-body",
       from({"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}, End::Reset)},
      {"a whole response", from({"HTTP/1.0 200 OK\r\n\r\nthe body of a download"}, End::Close)},
  });
}

TEST_F(HttpDownloadTest, ARunningGameCarriesOnAndLaterGamesDoNotBlock) {
  EngineNetwork net;
  const std::string port = std::to_string(FreePort());
  ASSERT_EQ(StartHosting(T(port)), 1.0);
  // The download then runs while this game is hosting.
  ASSERT_EQ(std::string(CreateLocalPlayer(T("Ann")).Text()), "101");
  {
    TestServer server({"HTTP/1.0 200 OK\r\n\r\nabc"});
    EXPECT_EQ(Get(server), 1.0);
  }
  // The game still answers after the download.
  EXPECT_EQ(QueryPlayerCount(), 1.0);
  // The download left blocking reads switched on; a game started afterwards must not inherit them,
  // or its worker would never see the stop request.
  ASSERT_EQ(StartHosting(T(port)), 1.0);
  // Hosting again starts a fresh game, so the first player is 101 again.
  ASSERT_EQ(std::string(CreateLocalPlayer(T("Bob")).Text()), "101");
  EXPECT_TRUE(ResetNetwork(NetworkState));
}

}  // namespace

}  // namespace http_download_test
